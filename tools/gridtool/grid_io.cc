/*
 * Wraps the grid9 calls that open, create and close grids so that a call that fails ends in a
 * Failure worded from the library's last error. Reading goes from OpenOrFail to ReadCells; writing
 * goes from a header through CreateOrFail, which asks GridSizeProblem first, to StoreCell and then
 * CreatedGrid::Close. Each open or create raises the count of open grids before the library call,
 * and exactly one path lowers it again: the failed call, the explicit close or the owner's
 * destructor. The signal handler relies on that count to decide whether a second signal must wait.
 */
#include "grid_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "args.h"
#include "atomic_output.h"
#include "cell_buffer.h"
#include "errors.h"
#include "interrupt.h"
#include "ramps.h"
#include "text_format.h"

namespace gridtool {

bool IntegerCells(const Layout& layout) {
  // The format alone does not settle it: scaled run-length codes are kept in long cells too, yet
  // stand for floating-point values.
  return layout.format == grid9::kLongCells && layout.compression != grid9::kScaledRunLength;
}

bool IntegerCells(grid9::GridHeader& header) { return IntegerCells(Layout{header.DataFormat(), header.Compression()}); }

std::string StorageName(grid9::CellCompression c) {
  switch (c) {
    case grid9::kUncompressed: return "plain";
    case grid9::kRunLength: return "rle";
    case grid9::kScaledRunLength: return "scaled";
  }
  return "unknown";
}

std::string LayoutText(const Layout& layout) {
  return StorageName(layout.compression) + (IntegerCells(layout) ? " integer" : " float");
}

Layout ChooseLayout(const Args& args, grid9::CellCompression defaultStorage, bool valuesAreIntegers) {
  const std::string storage = args.Choice("storage", StorageName(defaultStorage), {"plain", "rle", "scaled"});
  if (args.Has("type")) {
    const std::string type = args.Choice("type", "int", {"int", "float"});
    if (type == "int") {
      if (storage == "scaled") args.Usage("--storage scaled holds floating-point values; it takes no --type int");
      return {grid9::kLongCells, storage == "plain" ? grid9::kUncompressed : grid9::kRunLength};
    }
    if (storage == "rle") args.Usage("--storage rle holds integers; use --storage scaled for --type float");
    if (storage == "plain") return {grid9::kDoubleCells, grid9::kUncompressed};
    // A float layout with long cells is intended: the cells hold the scaled codes, not the values.
    return {grid9::kLongCells, grid9::kScaledRunLength};
  }
  if (storage == "plain") return {valuesAreIntegers ? grid9::kLongCells : grid9::kDoubleCells, grid9::kUncompressed};
  // Reached with "rle" or "scaled". Fractional values asked for as "rle" become scaled codes here,
  // so LayoutText then reports "scaled float".
  if (storage == "scaled" || !valuesAreIntegers) return {grid9::kLongCells, grid9::kScaledRunLength};
  return {grid9::kLongCells, grid9::kRunLength};
}

void ReportWritten(const std::string& out, grid9::GridPosition size, const Layout& layout, double lo, double hi,
                   std::int64_t nulls) {
  std::string line = Format("wrote %s: %d x %d cells, %s, values %s .. %s", out.c_str(), size.x, size.y,
                            LayoutText(layout).c_str(), ShortestNumber(lo).c_str(), ShortestNumber(hi).c_str());
  if (nulls > 0) line += Format(", %lld without a value", static_cast<long long>(nulls));
  std::printf("%s\n", line.c_str());
}

// Reads the library's last error, so call it straight after the failed call, before another grid9
// call can replace that error.
std::string LibraryReason(const std::string& fallback) {
  const std::string text = grid9::LastError();
  switch (grid9::LastErrorCode()) {
    case grid9::kErrorNone:
      return fallback;
    case grid9::kErrorNoMemory:
      // Said first: the step that ran out (a mapping, say) is no fault of the file.
      return "memory ran out (" + (text.empty() ? fallback : text) + ")";
    default:
      return text.empty() ? fallback : text;
  }
}

void FailRead(const std::string& path) {
  Fail("cannot read " + path + ": " + LibraryReason("a cell could not be read (the file is damaged)"));
}

grid9::GridHeader ReadHeaderOrFail(const std::string& path) {
  grid9::GridHeader header;
  if (grid9::ReadGridHeader(path.c_str(), header)) {
    // Every command refuses a file cut inside its hillshade layer, as the
    // library's reader does, rather than going on without the layer.
    if (grid9::DamagedHillshade(header) && !grid9::CheckGridFile(path.c_str()))
      Fail(LibraryReason(path + " is damaged: its hillshade layer does not lie inside it"));
    return header;
  }
  // The empty fallback lets each case below see that the library gave no reason and put its own
  // words there.
  const std::string reason = LibraryReason("");
  switch (grid9::LastErrorCode()) {
    case grid9::kErrorNotAGrid: {
      // The library's reason repeats the path; only its gist is kept, with a
      // hint for a raster of another format.
      std::string gist = reason.find("no Grid9 id text") != std::string::npos
                             ? "it does not begin with the Grid9 id text"
                             : reason;
      // For the path "a.tif" and the reason "a.tif is a picture", the first 5 + 4 characters match
      // "a.tif is " and the gist becomes "it is a picture". A shorter reason simply does not
      // match.
      if (gist.compare(0, path.size() + 4, path + " is ") == 0) gist = "it is " + gist.substr(path.size() + 4);
      const std::size_t slash = path.find_last_of('/');
      std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
      const std::size_t dot = stem.find_last_of('.');
      // Only the last extension goes: "data/dem.v2.tif" suggests "dem.v2.grid9", without the
      // directory. A name whose only dot comes first, such as ".tif", is kept whole rather than
      // becoming empty.
      if (dot != std::string::npos && dot > 0) stem.erase(dot);
      Fail(path + " is not a grid9 grid file" + (gist.empty() ? "" : " (" + gist + ")") +
           "; to make one from it: gridtool import " + path + " " + stem + ".grid9");
    }
    // No case needs a break, since Fail throws and control never reaches the next label.
    case grid9::kErrorDamaged:
      Fail(path + " is not a grid9 grid file" + (reason.empty() ? " (or its header is damaged)" : ": " + reason));
    case grid9::kErrorNotRegularFile: {
      struct stat st;
      const bool directory = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      Fail(path + (directory ? " is a directory" : " is not a regular file"));
    }
    case grid9::kErrorNotFound:
    case grid9::kErrorAccessDenied:
      // The library's words name the path and the step ("cannot open P: ...").
      Fail(reason.empty() ? "cannot open " + path : reason);
    default:
      Fail("cannot open " + path + ": " + (reason.empty() ? "its header cannot be read" : reason));
  }
}

// The count drops only after the delete, so a second signal that arrives while the grid is being
// closed still waits for it.
void CloseOpenedGrid::operator()(grid9::ReadGrid* grid) const {
  delete grid;
  NoteGridClosed();
}

OpenedGrid OpenOrFail(const std::string& path) {
  // Only what is no regular file is refused before the opening (nothing
  // that would wait, a FIFO, is opened); the header is read apart only to
  // say why an opening failed.
  struct stat st;
  // A path that stat cannot find is let through, so that the opening itself reports why.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) ReadHeaderOrFail(path);
  // Counted before the library call: a second signal during the opening would otherwise find no
  // grid open and end the process with files left behind.
  NoteGridOpened();
  OpenedGrid grid(grid9::OpenGridFile(path.c_str()));
  if (!grid) {
    // A unique_ptr does not run its deleter on null, so the count has to be lowered by hand.
    NoteGridClosed();
    // Code and reason are saved first because ReadHeaderOrFail calls the library again. If that
    // call returns, the header is readable and the saved reason is the one to report.
    const grid9::ErrorCode code = grid9::LastErrorCode();
    const std::string reason = LibraryReason("");
    grid9::GridHeader header = ReadHeaderOrFail(path);
    // A compressed grid is read through a cache file made beside it.
    if (header.Compression() != grid9::kUncompressed &&
        (code == grid9::kErrorAccessDenied || code == grid9::kErrorReadOnly) &&
        access(DirectoryOf(path).c_str(), W_OK) != 0)
      Fail("cannot open " + path + ": compressed grids are read through a cache file beside them, and " +
           DirectoryOf(path) + " is not writable");
    Fail("cannot open " + path + ": " + (reason.empty() ? "the file is damaged, or another program is writing it" : reason));
  }
  return grid;
}

OpenedGrid AddHillshadeOrFail(const std::string& path, const std::string& shown, grid9::HillshadeGrid** layer) {
  NoteGridOpened();
  OpenedGrid grid(grid9::AddHillshadeToGridFile(path.c_str(), layer));
  if (!grid) NoteGridClosed();
  if (!grid)
    Fail("cannot add a hillshade layer to " + shown + ": " + LibraryReason("is it read-only, or in use?"));
  return grid;
}

void CloseOrFail(OpenedGrid grid, const std::string& shown) {
  // release() keeps the deleter from closing the grid and lowering the count a second time.
  // CloseGrid is used because its result can be reported, which a deleter cannot do.
  const bool closed = grid9::CloseGrid(grid.release());
  NoteGridClosed();
  if (!closed) Fail("cannot write " + shown + ": " + LibraryReason("closing it failed (is the disk full?)"));
}

grid9::ReadGriderator* ReadCells(grid9::ReadGrid& grid, const std::string& path) {
  grid9::ReadGriderator* it = grid.GetReadIterator();
  if (it == nullptr) Fail("cannot read the cells of " + path);
  return it;
}

std::string GridSizeProblem(grid9::GridHeader& h) {
  // Checked first, so that the size computation below sees only dimensions in range. Even then
  // 32767 x 32767 double cells take 8,589,410,312 bytes, which needs the 64-bit count.
  if (h.size.x < 1 || h.size.y < 1 || h.size.x > 32767 || h.size.y > 32767)
    return Format("%d x %d cells is not a size a grid can have (1 to 32767 each way)", h.size.x, h.size.y);
  if (h.Compression() != grid9::kUncompressed && h.DataFormat() == grid9::kDoubleCells)
    return "compressed grids do not hold 64-bit float cells (use --storage scaled)";
  const std::int64_t needed = grid9::GridFileSize(h);
  if (needed > grid9::kMaxGridFileBytes)
    return Format("%d x %d %s cells need %lld bytes (%s storage), more than a grid file holds (%lld bytes)", h.size.x,
                  h.size.y, IntegerCells(h) ? "integer" : "float", static_cast<long long>(needed),
                  StorageName(h.Compression()).c_str(), static_cast<long long>(grid9::kMaxGridFileBytes));
  return "";
}

CreatedGrid::CreatedGrid(grid9::WriteGrid* g, const std::string& s) : grid(g), shown(s) {}

CreatedGrid::CreatedGrid(CreatedGrid&& other) noexcept : grid(other.grid), shown(std::move(other.shown)) {
  // The emptied source's destructor then does nothing; otherwise the grid would be abandoned and
  // uncounted while the new owner still uses it.
  other.grid = nullptr;
}

// Does its work when a Failure or an Interruption unwinds before Close. Abandon has to come before
// the delete, so that deleting does not finish the file.
CreatedGrid::~CreatedGrid() {
  if (grid == nullptr) return;
  grid->Abandon();
  delete grid;
  NoteGridClosed();
}

void CreatedGrid::Close() {
  grid9::WriteGrid* g = grid;
  // Cleared before closing, so that the Failure thrown below does not make the destructor delete
  // the grid again. After Close the object must not be dereferenced.
  grid = nullptr;
  const bool closed = grid9::CloseGrid(g);
  NoteGridClosed();
  if (!closed) Fail("cannot write " + shown + ": " + LibraryReason("closing it failed (is the disk full?)"));
}

CreatedGrid CreateOrFail(const std::string& path, const std::string& shown, grid9::GridHeader& h) {
  const std::string problem = GridSizeProblem(h);
  if (!problem.empty()) Fail("cannot create " + shown + ": " + problem);
  // The options only point at this buffer and at the header's inflections, so both must outlive
  // the CreateGridFile call.
  char coordSys[256];
  h.GetCoordSys(coordSys, sizeof coordSys);
  NoteGridOpened();
  grid9::CreateGridOptions o;
  o.size = h.size;
  o.minVal = h.minVal;
  o.maxVal = h.maxVal;
  o.format = h.DataFormat();
  o.compression = h.Compression();
  o.gridClass = h.Class();
  o.coordSys = coordSys;
  for (int i = 0; i < 4; ++i) o.mbr[i] = h.mbr[i];
  o.colors = &h.inflections;
  o.nullTransparent = h.nullTransparent;
  o.nullColor = h.nullColor;
  grid9::WriteGrid* grid = grid9::CreateGridFile(path.c_str(), o);
  if (grid == nullptr) {
    NoteGridClosed();
    Fail("cannot create " + shown + ": " + LibraryReason("is the disk full or the directory read-only?"));
  }
  // From here the CreatedGrid owns the count raised above, and its Close or destructor lowers it.
  return CreatedGrid(grid, shown);
}

grid9::GridHeader MakeHeader(grid9::GridPosition size, double minVal, double maxVal, const Layout& layout,
                             grid9::GridClass gridClass, const std::string& coordSys, const double mbr[4],
                             const grid9::ColorInflections* colors, unsigned char nullTransparent,
                             grid9::RGBQUAD nullColor) {
  return grid9::GridHeader(size, minVal, maxVal, layout.format, layout.compression, gridClass, coordSys.c_str(),
                           mbr[0], mbr[1], mbr[2], mbr[3], colors, nullTransparent, nullColor, 0);
}

void StoreCell(grid9::WriteGriderator& cells, double v, bool integerCells) {
  if (!integerCells) {
    cells.SetItem(v);
    return;
  }
  std::int32_t cell = 0;
  // With integer cells 2.6 is stored as 3, while 3e9 exceeds 2147483647 and fails. The argument's
  // type picks the SetItem overload, so the rounded value is passed as an int32.
  if (!RoundToCell(v, &cell)) {
    const grid9::GridPosition p = cells.CurrentPosition();
    Fail(Format("the value %g at column %d, row %d does not fit a 32-bit integer cell (use --type float)", v, p.x, p.y));
  }
  cells.SetItem(cell);
}

grid9::ColorInflections DerivedRamp(grid9::GridHeader& source, double lo, double hi, const std::string& fallback) {
  // The source's minVal and maxVal must still describe its own values here, as they are the range
  // the ramp is moved from.
  if (source.Class() == grid9::kContinuous && source.inflections.count > 0)
    return MoveRamp(source.inflections, source.minVal, source.maxVal, lo, hi);
  grid9::ColorInflections ramp;
  MakeRamp(fallback, lo, hi, &ramp);
  return ramp;
}

}  // namespace gridtool
