// OpenGridFile over arbitrary file bytes, then every read a host can make:
// a full walk, positional reads, a rectangle, a 3 × 3 Hood and GetHSValue.
// The file is then opened for a hillshade layer, written, and read again
// (see OpenReadAndShade for what is checked besides crashes and sanitizer
// reports). The same bytes are read through OpenGridSource too, with a
// cache small enough that blocks come and go: it must never ask for a byte
// past the end, open what the path open opens, and read the same cells.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/exercise.h"
#include "fuzz/fuzz_util.h"

namespace {

class BytesSource final : public grid9::ByteSource {
 public:
  BytesSource(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}
  std::uint64_t Size() override { return size; }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) override {
    if (offset > size || n > size - offset) grid9::fuzz::Fail("a grid read past the end of its source");
    std::memcpy(out, data + offset, n);
    return true;
  }
  const char* Name() const override { return "in.grid9"; }

 private:
  const std::uint8_t* data;
  std::size_t size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string name = "in.grid9";
  grid9::fuzz::CellRecord fromSource;
  bool sourceOpened = false;
  {
    grid9::SourceOpenOptions options;
    options.cacheBytes = 4096;
    std::unique_ptr<grid9::ReadGrid> grid(grid9::OpenGridSource(new BytesSource(data, size), &options));
    if (grid != nullptr) {
      sourceOpened = true;
      grid9::fuzz::Rng rng(data, size);
      grid9::fuzz::ExerciseGrid(*grid, rng, &fromSource);
    }
  }
  grid9::fuzz::WriteFileBytes(grid9::fuzz::ScratchFile(name), data, size);
  grid9::fuzz::Rng rng(data, size);
  grid9::fuzz::CellRecord fromPath;
  const bool pathOpened = grid9::fuzz::OpenReadAndShade(name, data, size, rng, &fromPath);
  if (sourceOpened != pathOpened) grid9::fuzz::Fail("OpenGridSource and OpenGridFile disagree on opening a file");
  if (fromSource.ints != fromPath.ints || fromSource.doubleBits != fromPath.doubleBits) {
    grid9::fuzz::Fail("OpenGridSource and OpenGridFile read different cells");
  }
  return 0;
}
