// Opening and creating grid files through the public API, with the errors
// the commands report, and the choice of storage kind and cell type.
#pragma once

#include <memory>
#include <string>

#include <grid9/grid9.h>

namespace gridtool {

class Args;

// The code of a cell without a value, as read through GetItem(double&).
constexpr double kNoValue = grid9::kNoValueDouble;
inline bool IsNoValue(double v) { return v == kNoValue; }

struct Layout {
  grid9::CellFormat format;
  grid9::CellCompression compression;
};

// True when the cells are stored as exact integers (not doubles, not scaled).
bool IntegerCells(const Layout& layout);
bool IntegerCells(grid9::GridHeader& header);

// "plain", "rle" or "scaled".
std::string StorageName(grid9::CellCompression c);

// "plain integer", "plain float", "rle integer" or "scaled float".
std::string LayoutText(const Layout& layout);

// Picks the storage kind and cell type from --storage and --type:
//   --type int   plain: 32-bit integer cells; rle: run-length integers
//   --type float plain: 64-bit double cells;   scaled: scaled run-length codes
// Without --type, integers when valuesAreIntegers, else floats: double cells
// for plain, and scaled codes for the compressed kinds (rle holds integers
// only). scaled is always floating point.
Layout ChooseLayout(const Args& args, grid9::CellCompression defaultStorage, bool valuesAreIntegers);

// Prints the one-line summary "wrote OUT: C x R cells, <layout>, values lo .. hi".
void ReportWritten(const std::string& out, grid9::GridPosition size, const Layout& layout, double lo, double hi,
                   std::int64_t nulls);

// The library's reason for its last failure (grid9::LastError), or
// `fallback` when it gave none.
std::string LibraryReason(const std::string& fallback);

// Fails with "cannot read PATH: <the library's reason>": a cell of the
// grid at path could not be read (a damaged chunk).
[[noreturn]] void FailRead(const std::string& path) __attribute__((cold));

// The header of a grid file, or a Failure saying why it cannot be read.
grid9::GridHeader ReadHeaderOrFail(const std::string& path);

// Deletes a grid opened by OpenOrFail or AddHillshadeOrFail.
struct CloseOpenedGrid {
  void operator()(grid9::ReadGrid* grid) const;
};
using OpenedGrid = std::unique_ptr<grid9::ReadGrid, CloseOpenedGrid>;

// The grid opened for reading, or a Failure.
OpenedGrid OpenOrFail(const std::string& path);

// The grid at path opened to write its hillshade layer through *layer, or
// a Failure naming `shown`.
OpenedGrid AddHillshadeOrFail(const std::string& path, const std::string& shown, grid9::HillshadeGrid** layer);

// Closes a grid opened by AddHillshadeOrFail, which records its layer: a
// Failure with the library's reason when that fails.
void CloseOrFail(OpenedGrid grid, const std::string& shown);

// A read griderator over the whole grid, or a Failure.
grid9::ReadGriderator* ReadCells(grid9::ReadGrid& grid, const std::string& path);

// Why a grid of this header cannot be made (a size outside 1..32767, a
// compressed grid of double cells, more than a grid file's
// grid9::kMaxGridFileBytes), or "".
std::string GridSizeProblem(grid9::GridHeader& header);

// A grid being created. Deleting it without Close gives it up: the library
// encodes and renames nothing and removes its temporaries, so a failure or
// an interruption stops at once.
class CreatedGrid {
 public:
  // Takes over the grid and the NoteGridOpened made for it.
  CreatedGrid(grid9::WriteGrid* grid, const std::string& shown);
  CreatedGrid(CreatedGrid&& other) noexcept;
  CreatedGrid(const CreatedGrid&) = delete;
  CreatedGrid& operator=(const CreatedGrid&) = delete;
  CreatedGrid& operator=(CreatedGrid&&) = delete;
  ~CreatedGrid();

  grid9::WriteGrid* operator->() const { return grid; }
  grid9::WriteGrid& operator*() const { return *grid; }

  // Closes the grid (its griderators must be gone): it takes its file's
  // name. A Failure with the library's reason when the close fails.
  void Close();

 private:
  grid9::WriteGrid* grid;
  std::string shown;
};

// Creates the grid file `path` with the header's size, range, layout, class,
// coordinate system, bounds, colours and null colour (description texts of
// a classified header must stay valid until the grid is deleted). `shown`
// names the output in errors. Refuses grids too large for a grid file.
CreatedGrid CreateOrFail(const std::string& path, const std::string& shown, grid9::GridHeader& header);

// A new header with the given parts and no hillshade layer.
grid9::GridHeader MakeHeader(grid9::GridPosition size, double minVal, double maxVal, const Layout& layout,
                             grid9::GridClass gridClass, const std::string& coordSys, const double mbr[4],
                             const grid9::ColorInflections* colors, unsigned char nullTransparent,
                             grid9::RGBQUAD nullColor);

// Stores v in the current cell: rounded to the nearest integer for integer
// cells (a value out of their range is a Failure naming the cell), as it is
// otherwise. kNoValue stays a cell without a value.
void StoreCell(grid9::WriteGriderator& cells, double v, bool integerCells);

// The ramp of a derived grid whose values now span lo..hi: the source's own
// ramp moved onto the new range when it is continuous and has one, else the
// named built-in ramp.
grid9::ColorInflections DerivedRamp(grid9::GridHeader& source, double lo, double hi, const std::string& fallback);

}  // namespace gridtool
