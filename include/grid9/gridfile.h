// The entry points: create, open and hillshade grid files of any storage kind.
#pragma once

#include "grid9/export.h"
#include "grid9/grid.h"
#include "grid9/header.h"

namespace grid9 {

// Creates the grid file `path` (replacing one of that name) and returns it
// open for writing, or null. The four doubles are the bounding rectangle.
GRID9_EXPORT WriteGrid* CreateGridFile(const char* path, GridPosition size, double minVal, double maxVal,
                                       CellFormat format, CellCompression compression, GridClass gridClass,
                                       const char* coordSys, double mbr0, double mbr1, double mbr2, double mbr3,
                                       const ColorInflections* colors, unsigned char nullTransparent,
                                       const RGBQUAD& nullColor);

// What CreateGridFile takes, by name. The defaults give a plain grid of
// 32-bit integer cells, continuous, without a coordinate system, ramp or
// bounds, whose cells without a value are drawn transparent.
struct CreateGridOptions {
  GridPosition size;
  double minVal = 0.0;
  double maxVal = 0.0;
  CellFormat format = kLongCells;
  CellCompression compression = kUncompressed;
  GridClass gridClass = kContinuous;
  const char* coordSys = "";           // copied; may be null for none
  double mbr[4] = {0.0, 0.0, 0.0, 0.0};  // x min, y min, x max, y max
  const ColorInflections* colors = nullptr;
  unsigned char nullTransparent = 1;
  RGBQUAD nullColor = {0, 0, 0, 0};
};

// The same creation as the positional form above, its arguments named.
GRID9_EXPORT WriteGrid* CreateGridFile(const char* path, const CreateGridOptions& options);

// The bytes of a grid file with this header's size, cell format, storage
// kind and class, as CreateGridFile lays it out: for a plain grid the whole
// file with room for a hillshade layer (header area, cells, extended header,
// layer); for a compressed grid its header area and chunk index (the
// encoded chunks come on top). Compare with kMaxGridFileBytes.
GRID9_EXPORT std::int64_t GridFileSize(const GridHeader& header);

// Opens an existing grid file for reading, or returns null. A file whose
// header names a hillshade layer that does not lie inside it (cut short, or
// a damaged offset) is refused with CheckGridFile's reason.
GRID9_EXPORT ReadGrid* OpenGridFile(const char* path);

// True when the header, as read from a file, names a hillshade layer that
// does not lie inside that file: the header then says HasHillshade() false
// and OffsetToHillshade() is where the layer was to be.
GRID9_EXPORT bool DamagedHillshade(const GridHeader& header);

// Opens an existing grid file so that its hillshade layer can be written
// through *hillshade (the same object as the result). Null on failure, and
// *hillshade is then left alone.
GRID9_EXPORT ReadGrid* AddHillshadeToGridFile(const char* path, HillshadeGrid** hillshade);

// Deletes the grid (null is ignored). Deleting a grid closes it: a created
// grid takes the target's name, a hillshade layer is recorded in its file.
// True when that close succeeded; false, with the reason in LastError(),
// when it did not (the target then keeps its old contents). A plain
// `delete` does the same and drops the result.
GRID9_EXPORT bool CloseGrid(ReadGrid* grid);

// Checks the whole grid file at path, reading it only: its header, its
// length against its cells (plain) or its chunk index (compressed), every
// index entry inside the file, each chunk decoding to exactly its cells, and
// a hillshade layer inside the file. False, with the first fault in
// LastError() ("g.grid9 is 4416 bytes, its cells need 44416"), when the
// file would not read whole.
GRID9_EXPORT bool CheckGridFile(const char* path);

// Durable writes. A close that succeeds has put on disk what it wrote: a
// created grid's file is synced before it takes the target's name and its
// directory after that, and a hillshade layer or a header written into an
// existing file is synced before the close returns. A host that writes
// scratch grids, which need not survive a power loss, may turn the syncs off
// for the whole process with SetDurableWrites(false): its closes then leave
// the writing to the operating system, which loses nothing when only the
// process dies. On by default; the setting holds for closes that start after
// the call, from any thread.
GRID9_EXPORT void SetDurableWrites(bool on);
GRID9_EXPORT bool DurableWrites();

}  // namespace grid9
