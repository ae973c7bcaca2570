// Runs of cells in one call: reading and writing along a griderator's walk
// into or from a buffer of the caller's.
//
// A run starts at the griderator's current cell and goes on in walk order:
// along the row to the extent's last column, then on at the start of the
// next row, until n cells are done or the walk ends. Afterwards the
// griderator stands where n calls of Next() would have left it (past the
// last cell when the walk ended). Any griderator works: the library's own
// (plain, run-length and scaled grids) copy whole stretches of a row from
// the mapped or decoded cells; any other, a host's in particular, is walked
// cell by cell through its virtual operations.
//
// Whole-grid work should go through runs: one call per row costs what a
// copy of the row costs, where a loop of Next/GetItem costs three virtual
// calls per cell.
#pragma once

#include <cstdint>

#include "grid9/export.h"
#include "grid9/grid.h"
#include "grid9/iterator.h"

namespace grid9 {

// Reads up to n cells into out (converted as GetItem converts them) and
// returns how many were read. Fewer than n when the walk ended (IsDone) or
// when a cell cannot be read (GetItem false: a damaged part of the file,
// LastError says why): the griderator then stands on that cell.
GRID9_EXPORT std::int32_t ReadRun(ReadGriderator& cells, std::int32_t* out, std::int32_t n);
GRID9_EXPORT std::int32_t ReadRun(ReadGriderator& cells, double* out, std::int32_t n);

// Writes up to n cells from in (converted as SetItem converts them) and
// returns how many were written; fewer than n as for ReadRun.
GRID9_EXPORT std::int32_t WriteRun(WriteGriderator& cells, const std::int32_t* in, std::int32_t n);
GRID9_EXPORT std::int32_t WriteRun(WriteGriderator& cells, const double* in, std::int32_t n);

// Whole rows of the griderator's extent: MoveTo the row's first cell (row y
// in grid coordinates, the extent's first column), then one run of `width`
// cells, which must be the extent's width (the buffer holds that many).
// True when the whole row was read or written; false, touching no cell,
// when y lies outside the extent or width is not its width, and false when
// a cell of the row cannot be used. LastError says why in each case. The
// griderator then stands after the row, or on the cell that stopped it.
GRID9_EXPORT bool ReadRow(ReadGriderator& cells, std::int32_t y, std::int32_t* out, std::int32_t width);
GRID9_EXPORT bool ReadRow(ReadGriderator& cells, std::int32_t y, double* out, std::int32_t width);
GRID9_EXPORT bool WriteRow(WriteGriderator& cells, std::int32_t y, const std::int32_t* in, std::int32_t width);
GRID9_EXPORT bool WriteRow(WriteGriderator& cells, std::int32_t y, const double* in, std::int32_t width);

// Says that rows [first, last) of a grid being created are written: no
// griderator will store into them again, not even one that stands in one of
// them now. A run-length grid then encodes their chunks before its close,
// in the background, when encoding threads are set (SetEncodingThreads in
// grid9/threads.h), so that its close has less to do and its file is on its
// way to the disk sooner. Any thread may say it, of rows its griderators
// wrote, once they have written them. A row entered again afterwards costs
// its chunk's encoding again at the close, and the file is the same as
// without this call. Every other grid, and a grid opened from a file, is
// left as it is.
GRID9_EXPORT void RowsWritten(WriteGrid& grid, std::int32_t first, std::int32_t last);

}  // namespace grid9
