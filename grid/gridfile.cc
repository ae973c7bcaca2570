// The entry points: pick the storage class by the compression kind.
#include "grid9/gridfile.h"

#include <cmath>
#include <memory>
#include <new>

#include "grid9/compressed.h"
#include "grid9/memfile.h"
#include "header/header_block.h"
#include "platform/diagnostics.h"

namespace grid9 {

namespace {

bool KnownCompression(CellCompression c) { return c == kUncompressed || c == kRunLength || c == kScaledRunLength; }

const char* Named(const char* path) { return path != nullptr ? path : "(no path)"; }

// The storage classes and the header reader record the specific reason of
// a failure inside the entry point's StatusScope; the entry point records
// its own only where they recorded none.
template <typename Grid>
Grid* OpenedOrNull(std::unique_ptr<Grid> grid, const detail::StatusScope& scope, const char* what, const char* path) {
  if (grid->IsOpen()) return grid.release();
  if (!scope.failed()) detail::Fail(StatusCode::kIo, "%s %s", what, Named(path));
  return nullptr;
}

// Opens path for reading (forHillshade false) or for adding a hillshade
// layer. A grid that fails to open is deleted here: the storage classes run
// no closing step that changes a file for a grid that is not open.
ReadGrid* OpenExisting(const char* path, bool forHillshade, HillshadeGrid** hillshade) {
  detail::StatusScope scope;
  GridHeader header;
  if (!ReadGridHeader(path, header)) {
    if (!scope.failed()) detail::Fail(StatusCode::kIo, "cannot read the header of %s", Named(path));
    return nullptr;
  }
  // A layer the file is too short for: the whole check says why.
  if (!forHillshade && DamagedHillshade(header) && !CheckGridFile(path)) return nullptr;
  const CellCompression compression = header.Compression();
  if (!KnownCompression(compression)) {
    detail::Fail(StatusCode::kDamaged, "%s has a damaged header (compression %d)", path, static_cast<int>(compression));
    return nullptr;
  }
  try {
    if (compression == kUncompressed) {
      MemFileGrid* grid = OpenedOrNull(std::make_unique<MemFileGrid>(path, forHillshade, ReadOnly), scope,
                                       "cannot open", path);
      if (grid != nullptr && hillshade != nullptr) *hillshade = grid;
      return grid;
    }
    CompressedMemFileGrid* grid = OpenedOrNull(
        std::make_unique<CompressedMemFileGrid>(path, compression, forHillshade), scope, "cannot open", path);
    if (grid != nullptr && hillshade != nullptr) *hillshade = grid;
    return grid;
  } catch (const std::bad_alloc&) {
    detail::Fail(StatusCode::kNoMemory, "memory ran out opening %s", Named(path));
    return nullptr;
  }
}

}  // namespace

WriteGrid* CreateGridFile(const char* path, GridPosition size, double minVal, double maxVal, CellFormat format,
                          CellCompression compression, GridClass gridClass, const char* coordSys, double mbr0,
                          double mbr1, double mbr2, double mbr3, const ColorInflections* colors,
                          unsigned char nullTransparent, const RGBQUAD& nullColor) {
  if (!KnownCompression(compression)) {
    detail::Fail(StatusCode::kInvalidArgument,
                 "compression %d is none of 1 (plain), 2 (run-length) and 3 (scaled run-length)",
                 static_cast<int>(compression));
    return nullptr;
  }
  // Scaled cells are codes spread over minVal .. maxVal: without a finite
  // range every value would be stored as no value.
  if (compression == kScaledRunLength && !(std::isfinite(minVal) && std::isfinite(maxVal))) {
    detail::Fail(StatusCode::kInvalidArgument, "a scaled grid needs a finite range of values, not %g .. %g", minVal,
                 maxVal);
    return nullptr;
  }
  detail::StatusScope scope;
  try {
    if (compression == kUncompressed) {
      return OpenedOrNull(std::make_unique<MemFileGrid>(path, size, minVal, maxVal, format, gridClass, coordSys, mbr0,
                                                        mbr1, mbr2, mbr3, colors, nullTransparent, nullColor),
                          scope, "cannot create", path);
    }
    return OpenedOrNull(std::make_unique<CompressedMemFileGrid>(path, size, minVal, maxVal, format, gridClass,
                                                                coordSys, mbr0, mbr1, mbr2, mbr3, colors,
                                                                nullTransparent, nullColor, compression),
                        scope, "cannot create", path);
  } catch (const std::bad_alloc&) {
    detail::Fail(StatusCode::kNoMemory, "memory ran out creating %s", path != nullptr ? path : "a grid");
    return nullptr;
  }
}

bool DamagedHillshade(const GridHeader& header) {
  return !header.HasHillshade() && header.OffsetToHillshade() != kNoOffset;
}

WriteGrid* CreateGridFile(const char* path, const CreateGridOptions& o) {
  return CreateGridFile(path, o.size, o.minVal, o.maxVal, o.format, o.compression, o.gridClass, o.coordSys, o.mbr[0],
                        o.mbr[1], o.mbr[2], o.mbr[3], o.colors, o.nullTransparent, o.nullColor);
}

ReadGrid* OpenGridFile(const char* path) { return OpenExisting(path, false, nullptr); }

bool CloseGrid(ReadGrid* grid) {
  if (grid == nullptr) return true;
  // A close that fails records its reason: the scope tells whether one did.
  detail::StatusScope scope;
  delete grid;
  return !scope.failed();
}

ReadGrid* AddHillshadeToGridFile(const char* path, HillshadeGrid** hillshade) {
  if (hillshade == nullptr) {
    detail::Fail(StatusCode::kInvalidArgument, "no place given for the hillshade interface");
    return nullptr;
  }
  HillshadeGrid* layer = nullptr;
  ReadGrid* grid = OpenExisting(path, true, &layer);
  if (grid != nullptr) *hillshade = layer;
  return grid;
}

}  // namespace grid9
