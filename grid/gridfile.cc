// The entry points: pick the storage class by the compression kind.
#include "grid9/gridfile.h"

#include <memory>
#include <new>

#include "grid9/compressed.h"
#include "grid9/memfile.h"
#include "platform/diagnostics.h"

namespace grid9 {

namespace {

bool KnownCompression(CellCompression c) { return c == kUncompressed || c == kRunLength || c == kScaledRunLength; }

// The storage classes and the header reader set the specific reason of a
// failure; the entry point adds one only where they set none.
void FailUnlessSet(unsigned failuresBefore, const char* what, const char* path) {
  if (detail::FailureCount() == failuresBefore) detail::Fail("%s %s", what, path != nullptr ? path : "(no path)");
}

// Opens path for reading (forHillshade false) or for adding a hillshade
// layer. A grid that fails to open is deleted here: the storage classes run
// no closing step that changes a file for a grid that is not open.
ReadGrid* OpenExisting(const char* path, bool forHillshade, HillshadeGrid** hillshade) {
  const unsigned failuresBefore = detail::FailureCount();
  GridHeader header;
  if (!ReadGridHeader(path, header)) {
    FailUnlessSet(failuresBefore, "cannot read the header of", path);
    return nullptr;
  }
  const CellCompression compression = header.Compression();
  if (!KnownCompression(compression)) {
    detail::Fail("%s has a damaged header (compression %d)", path, static_cast<int>(compression));
    return nullptr;
  }
  try {
    if (compression == kUncompressed) {
      std::unique_ptr<MemFileGrid> grid(new MemFileGrid(path, forHillshade, ReadOnly));
      if (!grid->IsOpen()) throw "Can't create grid because grid file can't be opened.";
      if (hillshade != nullptr) *hillshade = grid.get();
      return grid.release();
    }
    std::unique_ptr<CompressedMemFileGrid> grid(new CompressedMemFileGrid(path, compression, forHillshade));
    if (!grid->IsOpen()) throw "Can't create grid because grid file can't be opened.";
    if (hillshade != nullptr) *hillshade = grid.get();
    return grid.release();
  } catch (const char*) {
    FailUnlessSet(failuresBefore, "cannot open", path);
    return nullptr;
  } catch (const std::bad_alloc&) {  // "Out of memory"
    detail::Fail("out of memory opening %s", path);
    return nullptr;
  }
}

}  // namespace

WriteGrid* CreateGridFile(const char* path, GridPosition size, double minVal, double maxVal, CellFormat format,
                          CellCompression compression, GridClass gridClass, const char* coordSys, double mbr0,
                          double mbr1, double mbr2, double mbr3, const ColorInflections* colors,
                          unsigned char nullTransparent, const RGBQUAD& nullColor) {
  if (!KnownCompression(compression)) {
    detail::Fail("compression %d is none of 1 (plain), 2 (run-length) and 3 (scaled run-length)",
                 static_cast<int>(compression));
    return nullptr;
  }
  const unsigned failuresBefore = detail::FailureCount();
  try {
    std::unique_ptr<WriteGrid> grid;
    if (compression == kUncompressed) {
      grid.reset(new MemFileGrid(path, size, minVal, maxVal, format, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3,
                                 colors, nullTransparent, nullColor));
    } else {
      grid.reset(new CompressedMemFileGrid(path, size, minVal, maxVal, format, gridClass, coordSys, mbr0, mbr1,
                                           mbr2, mbr3, colors, nullTransparent, nullColor, compression));
    }
    if (!grid->IsOpen()) throw "Can't create grid because grid file can't be created.";
    return grid.release();
  } catch (const char*) {
    FailUnlessSet(failuresBefore, "cannot create", path);
    return nullptr;
  } catch (const std::bad_alloc&) {  // "Out of memory"
    detail::Fail("out of memory creating %s", path != nullptr ? path : "a grid");
    return nullptr;
  }
}

ReadGrid* OpenGridFile(const char* path) { return OpenExisting(path, false, nullptr); }

bool CloseGrid(ReadGrid* grid) {
  if (grid == nullptr) return true;
  detail::TakeCloseFailed();
  delete grid;
  return !detail::TakeCloseFailed();
}

ReadGrid* AddHillshadeToGridFile(const char* path, HillshadeGrid** hillshade) {
  if (hillshade == nullptr) {
    detail::Fail("no place given for the hillshade interface");
    return nullptr;
  }
  HillshadeGrid* layer = nullptr;
  ReadGrid* grid = OpenExisting(path, true, &layer);
  if (grid != nullptr) *hillshade = layer;
  return grid;
}

}  // namespace grid9
