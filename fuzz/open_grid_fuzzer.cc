// OpenGridFile over arbitrary file bytes, then every read a host can make:
// a full walk, positional reads, a rectangle, a 3 × 3 Hood and GetHSValue.
// The file is then opened for a hillshade layer, written, and read again
// (see OpenReadAndShade for what is checked besides crashes and sanitizer
// reports).
#include <cstddef>
#include <cstdint>

#include "fuzz/exercise.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string name = "in.grid9";
  grid9::fuzz::WriteFileBytes(grid9::fuzz::ScratchFile(name), data, size);
  grid9::fuzz::Rng rng(data, size);
  grid9::fuzz::OpenReadAndShade(name, data, size, rng, nullptr);
  return 0;
}
