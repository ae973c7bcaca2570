// The run-length decoder over arbitrary index entries and encoded words.
// The input shapes a compressed grid file (see chunk_file.h) whose header
// is valid and whose index and words come from the fuzzer; the file is then
// opened and read through the public interface, so that every chunk is
// decoded by the library as a host would have it decoded.
//
// A reference decoder written from the format checks the cells: every chunk
// whose entry lies inside the file and whose words describe exactly its
// cells must read back as those cells, whatever the other chunks hold, and
// whether it is decoded first or last; every other chunk refuses its cells.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "fuzz/chunk_file.h"
#include "fuzz/exercise.h"
#include "fuzz/fuzz_util.h"
#include "grid9/grid9.h"
#include "header/byte_order.h"

using namespace grid9;

namespace {

class Reference {
 public:
  explicit Reference(const fuzz::ChunkFile& f) : file(f), chunks(0), rowsPerChunk(0) {
    if (static_cast<std::uint64_t>(f.indexAt) + 4 > f.bytes.size()) return;
    const std::uint8_t* index = f.bytes.data() + f.indexAt;
    chunks = le::LoadU16(index);
    rowsPerChunk = le::LoadU16(index + 2);
  }

  // True, with *v, when the cell's chunk is well formed.
  bool Cell(std::int32_t x, std::int32_t y, std::int32_t* v) {
    if (rowsPerChunk == 0) return false;
    const std::int64_t chunk = y / rowsPerChunk;
    const std::vector<std::int32_t>* cells = Chunk(chunk);
    if (cells == nullptr) return false;
    *v = (*cells)[static_cast<std::size_t>((y - chunk * rowsPerChunk) * static_cast<std::int64_t>(file.cols) + x)];
    return true;
  }

 private:
  const std::vector<std::int32_t>* Chunk(std::int64_t c) {
    auto found = decoded.find(c);
    if (found != decoded.end()) return found->second.empty() && Cells(c) != 0 ? nullptr : &found->second;
    std::vector<std::int32_t>& out = decoded[c];
    if (!Decode(c, &out)) out.clear();
    return out.empty() && Cells(c) != 0 ? nullptr : &out;
  }

  std::int64_t Cells(std::int64_t c) const {
    const std::int64_t first = c * rowsPerChunk;
    const std::int64_t last = std::min<std::int64_t>(first + rowsPerChunk, file.rows);
    return last > first ? (last - first) * file.cols : 0;
  }

  bool Decode(std::int64_t c, std::vector<std::int32_t>* out) const {
    if (c >= chunks) return false;
    const std::vector<std::uint8_t>& b = file.bytes;
    const std::uint64_t entryAt = file.indexAt + 8 + 8 * static_cast<std::uint64_t>(c);
    if (entryAt + 8 > b.size()) return false;
    const std::int32_t offset = le::LoadI32(b.data() + entryAt);
    const std::int32_t length = le::LoadI32(b.data() + entryAt + 4);
    if (offset < 0 || length < 0) return false;
    const std::uint64_t start = file.dataAt + 4 * static_cast<std::uint64_t>(offset);
    if (start + 4 * static_cast<std::uint64_t>(length) > b.size()) return false;
    const std::int64_t want = Cells(c);
    for (std::int64_t w = 0; w < length; ++w) {
      const std::uint32_t word = le::LoadU32(b.data() + start + 4 * w);
      std::int64_t count = 1;
      std::uint32_t value = word;
      if ((word & 0xE0000000u) == 0xE0000000u) {
        if (w + 1 >= length) return false;
        count = word & 0x1FFFFFFFu;
        value = le::LoadU32(b.data() + start + 4 * (w + 1));
        ++w;
      }
      if (static_cast<std::int64_t>(out->size()) + count > want) return false;
      out->insert(out->end(), static_cast<std::size_t>(count), static_cast<std::int32_t>(value));
    }
    return static_cast<std::int64_t>(out->size()) == want;
  }

  const fuzz::ChunkFile& file;
  std::uint16_t chunks;
  std::uint16_t rowsPerChunk;
  std::unordered_map<std::int64_t, std::vector<std::int32_t>> decoded;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string name = "chunks.grid9";
  static const std::string path = fuzz::ScratchFile(name);
  const fuzz::ChunkFile f = fuzz::BuildChunkFile(data, size);
  fuzz::WriteFileBytes(path, f.bytes.data(), f.bytes.size());
  fuzz::Rng rng(data, size);
  Reference ref(f);
  const bool exact = !f.scaled;  // scaled cells read as doubles of the codes

  // Cells read at random positions first, so that chunks decode out of order.
  {
    std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
    if (grid != nullptr) {
      if (grid->Size() != GridPosition(f.cols, f.rows)) fuzz::Fail("opened with another size");
      ReadGrideratorPtr it(grid->GetReadIterator());
      if (it.operator->() == nullptr) fuzz::Fail("an open grid gave no read griderator");
      for (int k = 0; k < 256 && f.cols > 0 && f.rows > 0; ++k) {
        const GridPosition p(static_cast<std::int32_t>(rng.Range(0, f.cols - 1)),
                             static_cast<std::int32_t>(rng.Range(0, f.rows - 1)));
        std::int32_t v = 0;
        std::int32_t want = 0;
        const bool sound = ref.Cell(p.x, p.y, &want);
        // A chunk whose words do not describe exactly its cells refuses them.
        if (it->GetItem(p, v) != sound) fuzz::Fail("a positional read disagrees with its chunk's soundness");
        if (exact && sound && v != want) fuzz::Fail("a well-formed chunk read wrong");
      }
    }
  }
  fuzz::ExpectFileBytes(path, f.bytes.data(), f.bytes.size(), "reading a grid changed its file");
  fuzz::ExpectScratchHolds({name}, "a temporary file stayed after reading");

  // Whole rows read first, forwards or backwards: rows that runs only read
  // are decoded apart from the cache, and must read (or refuse) the same.
  {
    std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
    if (grid != nullptr && f.cols > 0 && f.rows > 0) {
      ReadGrideratorPtr it(grid->GetReadIterator());
      const bool backwards = rng.Range(0, 1) == 1;
      std::vector<std::int32_t> row(static_cast<std::size_t>(f.cols));
      const std::int64_t rows = std::min<std::int64_t>(f.rows, std::max<std::int64_t>(1, (1 << 18) / f.cols));
      for (std::int64_t i = 0; i < rows; ++i) {
        const std::int32_t y = static_cast<std::int32_t>(backwards ? f.rows - 1 - i : i);
        std::int32_t want = 0;
        const bool sound = ref.Cell(0, y, &want);
        if (ReadRow(*it, y, row.data(), f.cols) != sound) fuzz::Fail("a row read disagrees with its chunk's soundness");
        for (std::int32_t x = 0; exact && sound && x < f.cols; ++x) {
          if (!ref.Cell(x, y, &want) || row[static_cast<std::size_t>(x)] != want) fuzz::Fail("a well-formed row read wrong");
        }
      }
    }
  }
  fuzz::ExpectScratchHolds({name}, "a temporary file stayed after reading rows");

  // The full session; its walk is in row order from cell 0.
  fuzz::CellRecord walked;
  const bool opened = fuzz::OpenReadAndShade(name, f.bytes.data(), f.bytes.size(), rng, &walked);
  if (opened && exact && f.cols > 0) {
    for (std::size_t i = 0; i < walked.ints.size(); ++i) {
      std::int32_t want = 0;
      const std::int32_t x = static_cast<std::int32_t>(i % static_cast<std::size_t>(f.cols));
      const std::int32_t y = static_cast<std::int32_t>(i / static_cast<std::size_t>(f.cols));
      if (ref.Cell(x, y, &want) && walked.ints[i] != want) fuzz::Fail("a well-formed chunk walked wrong");
    }
  }
  return 0;
}
