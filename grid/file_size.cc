// The size of a grid file, from its header alone.
#include "grid9/compressed.h"
#include "grid9/gridfile.h"
#include "header/header_block.h"

namespace grid9 {

std::int64_t GridFileSize(const GridHeader& h) {
  const std::int64_t cells = static_cast<std::int64_t>(h.size.x) * h.size.y;
  const std::int64_t area = kHeaderBlockSize + (h.gridClass == kClassified ? kClassTableSize : 0);
  if (h.compression == kUncompressed) {
    const std::int64_t width = h.dataFormat == kDoubleCells ? 8 : 4;
    return area + width * cells + kExtendedHeaderSize + 2 * cells;  // 2 bytes of shading per cell
  }
  if (h.size.y < 0) return area + GridIndex::CalcIndexSize(0);
  const std::int64_t k = GridIndex::DefaultRowsPerChunk(h.size);
  const std::int64_t chunks = (static_cast<std::int64_t>(h.size.y) + k) / k;
  return area + GridIndex::CalcIndexSize(static_cast<std::uint16_t>(chunks));
}

}  // namespace grid9
