/*
 * Gives grids their shared behaviour: moving headers between memory and file, and reading and
 * writing hillshade values with bounds checks. A header goes from a mapped file or a given view
 * through DecodeHeaderBlock into a GridHeader, and WriteHeader takes it the other way. Hillshade
 * reads use hsValues directly once it is set and turn to ReadHSValues while it is null. Values in
 * memory are kept in file byte order, so they pass through the le helpers. Header failures record
 * a reason through detail::Fail, while a bad cell position just returns false.
 */
#include <cstdint>
#include <string>

#include "grid9/grid.h"
#include "header/byte_order.h"
#include "header/header_block.h"
#include "platform/diagnostics.h"
#include "platform/file_ops.h"
#include "platform/mapped_file.h"

namespace grid9 {

ReadGrid::ReadGrid() : isOpen(false), hsValues(nullptr) {}

ReadGrid::ReadGrid(GridPosition size, double minVal, double maxVal, CellFormat format, CellCompression compression,
                   GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2, double mbr3,
                   const ColorInflections* colors, unsigned char nullTransparent, const RGBQUAD& nullColor)
    : header(size, minVal, maxVal, format, compression, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3, colors,
             nullTransparent, nullColor, 0),
      isOpen(false),
      hsValues(nullptr) {}

ReadGrid::~ReadGrid() = default;

bool ReadGrid::GetHSValue(const GridPosition& p, std::int16_t& value) {
  const GridPosition size = header.size;
  if (p.x < 0 || p.y < 0 || p.x >= size.x || p.y >= size.y) return false;
  // With no layer in memory, the single cell is asked of ReadHSValues.
  if (hsValues == nullptr) return ReadHSValues(p, &value, 1);
  // Widened before multiplying so that the product cannot overflow 32 bits. In a grid 7 wide,
  // (3,2) is 2 * 7 + 3 = 17.
  const std::int64_t index = static_cast<std::int64_t>(p.y) * size.x + p.x;
  value = le::LoadI16(hsValues + index);
  return true;
}

namespace {

// A run of n cells from start along one row of a grid of `size`.
bool RunInRow(const GridPosition& start, std::int32_t n, const GridPosition& size) {
  // The sum is taken in 64 bits, since start.x + n could overflow. At width 7, start 5 allows n up
  // to 2, and n = 0 passes even at x = 7.
  return n >= 0 && start.x >= 0 && start.y >= 0 && start.y < size.y &&
         static_cast<std::int64_t>(start.x) + n <= size.x;
}

}  // namespace

bool ReadGrid::GetHSValues(const GridPosition& start, std::int16_t* values, std::int32_t n) const {
  if (values == nullptr || !RunInRow(start, n, header.size)) return false;
  if (hsValues == nullptr) return ReadHSValues(start, values, n);
  const std::int16_t* from = hsValues + static_cast<std::int64_t>(start.y) * header.size.x + start.x;
  for (std::int32_t i = 0; i < n; ++i) values[i] = le::LoadI16(from + i);
  return true;
}

// The fallback for grids with no other source of hillshade values.
bool ReadGrid::ReadHSValues(const GridPosition&, std::int16_t*, std::int32_t) const { return false; }

bool ReadGrid::ReadHeader(const void* view, std::size_t length, GridHeader& h) {
  const char* problem = "";
  if (DecodeHeaderBlock(view, length, h, &problem)) return true;
  return detail::Fail(HeaderProblemCode(problem), "the file %s", problem);
}

bool ReadGrid::ReadHeaderFromFile(const char* path, GridHeader& h) {
  FileHandle file = kInvalidFile;
  MappingHandle mapping = 0;
  void* view = nullptr;
  Status opened = OpenMappedFile(path, kMapReadOnly, true, &file, &mapping, &view, 0);
  if (!opened.ok()) {
    // With a path, the one argument a read-only mapping of a whole file
    // refuses is an empty file: no grid file, rather than a bad call.
    if (opened.code() == StatusCode::kInvalidArgument && path != nullptr) {
      return detail::Fail(StatusCode::kNotAGrid, "%s", opened.message());
    }
    return detail::Fail(opened);
  }
  std::uint64_t length = 0;
  bool result = false;
  const char* problem = "";
  // mapping also serves as the number of mapped bytes, so a greater length means the file grew
  // after it was mapped.
  if (!FileLength(file, &length) || length > mapping) {
    detail::Fail(StatusCode::kIo, "%s changed while its header was read", path);
  } else if (length < kHeaderBlockSize) {
    detail::Fail(StatusCode::kNotAGrid, "%s is %llu bytes, shorter than a grid header (4416)", path, static_cast<unsigned long long>(length));
  } else if (!DecodeHeaderBlock(view, mapping, h, &problem)) {
    detail::Fail(HeaderProblemCode(problem), "%s %s", path, problem);
  } else {
    result = true;
  }
  // Runs whatever the header check found, so each path past a successful open closes the file. A
  // failing close turns even a decoded header into false, although h is already filled.
  Status closed = CloseMappedFile(&file, &mapping, &view);
  if (!closed.ok()) return detail::Fail(closed, (std::string("cannot close ") + path).c_str());
  return result;
}

bool ReadGridHeader(const char* path, GridHeader& header) { return ReadGrid::ReadHeaderFromFile(path, header); }

WriteGrid::WriteGrid(GridPosition size, double minVal, double maxVal, CellFormat format, CellCompression compression,
                     GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2, double mbr3,
                     const ColorInflections* colors, unsigned char nullTransparent, const RGBQUAD& nullColor)
    : ReadGrid(size, minVal, maxVal, format, compression, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3, colors,
               nullTransparent, nullColor) {}

WriteGrid::~WriteGrid() = default;

bool WriteGrid::SetValueRange(double minVal, double maxVal) {
  // Refused before either bound changes, so a scaled grid keeps the range it was constructed with.
  if (header.compression == kScaledRunLength) return false;
  header.SetMinVal(minVal);
  header.SetMaxVal(maxVal);
  return true;
}

bool WriteGrid::WriteHeader(void* view, std::size_t length) {
  if (EncodeHeaderBlock(header, NeedExtendedHeader(), view, length)) return true;
  return detail::Fail(StatusCode::kInvalidArgument, "the header does not fit in the %llu bytes given for it", static_cast<unsigned long long>(length));
}

HillshadeGrid::~HillshadeGrid() = default;

bool HillshadeGrid::SetItem(const GridPosition& p, const std::int16_t& value) {
  if (layer == nullptr) return false;
  if (p.x < 0 || p.y < 0 || p.x >= layerSize.x || p.y >= layerSize.y) return false;
  const std::int64_t index = static_cast<std::int64_t>(p.y) * layerSize.x + p.x;
  le::StoreI16(layer + index, value);
  return true;
}

bool HillshadeGrid::SetItems(const GridPosition& start, const std::int16_t* values, std::int32_t n) {
  // All checks come before the first store, so either all n values are written or none. In a layer
  // 5 wide, start (1,2) with n = 3 fills indexes 11 to 13.
  if (layer == nullptr || values == nullptr || !RunInRow(start, n, layerSize)) return false;
  std::int16_t* to = layer + static_cast<std::int64_t>(start.y) * layerSize.x + start.x;
  for (std::int32_t i = 0; i < n; ++i) le::StoreI16(to + i, values[i]);
  return true;
}

}  // namespace grid9
