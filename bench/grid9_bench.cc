// grid9_bench: times grid9 against raw mapped-file loops (and GDAL, when it
// was found at configure time) on whole workloads, and prints one table.
//
//   grid9_bench [--quick | --large] [--reps N] [--only GROUPS] [--no-gdal]
//
// Every figure is the median of N runs (5 by default); each run covers a
// workload whole, from creating or opening its files to closing them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <grid9/grid9.h>

#include "bench_util.h"
#include "gdal_side.h"

namespace bench {
namespace {

// Marks a figure that was not taken or whose run failed. Being NaN, it carries through later
// arithmetic such as the difference of two medians, and Ms and Ratio turn it into "n/a", while
// Rate leaves its column blank.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const grid9::RGBQUAD kBlack = {0, 0, 0, 0};

// The grid of workload 5.
constexpr std::int32_t kLargeCols = 16384;
// At 4 bytes a cell this grid would take 1 GiB in memory (16384 × 16384 × 4), which is why
// RowGroup has its cells computed on the fly and does not go through Bench::Cells.
constexpr std::int32_t kLargeRows = 16384;
// Serves twice in RowGroup: as the side of the small comparison grid, and as the number of cells
// read from one row of the large grid, so that both reads sum 1024 cells.
constexpr std::int32_t kSmallSide = 1024;

// The command line as parsed by main. Bench keeps its own copy, so changes made after construction
// have no effect on a run.
struct Options {
  std::int32_t side = 4096;
  // main overwrites this once all arguments are read, because the default depends on whether
  // --quick was given.
  int reps = 5;
  std::set<std::string> only;  // empty: every group
  bool gdal = true;
  bool quick = false;  // small grids, few runs, no workload 5 unless asked for
};

// One line of the table. Ratios are grid9 time / other time.
struct Row {
  // The groups fill rows by position (id, what, data, grid9, base, tif, lzw, cellBytes). The last
  // five are all doubles, so reordering them would still compile and put figures under the wrong
  // headings.
  std::string id;
  std::string what;
  std::string data;
  // The times are medians in milliseconds. A column left at NaN prints "n/a", and so does each
  // ratio formed with it.
  double grid9 = kNaN;
  double base = kNaN;
  double tif = kNaN;  // GDAL, uncompressed GeoTIFF
  double lzw = kNaN;  // GDAL, LZW GeoTIFF
  // Rate divides this by the grid9 time. Rows whose time is not spent on the whole grid's cells
  // once, such as a close alone or a single row, leave it at 0 to blank the column.
  double cellBytes = 0.0;  // for the GB/s column; 0 for none
};

// Holds what the workload groups share. Run sets the grid size, then calls the groups; each makes
// its own scratch files, times one run of every contender per repetition, checks the results,
// appends to table and notes, and removes its files. Print comes last and only reads what they
// collected. The groups depend on Run having set cols, rows and cells first.
class Bench {
 public:
  // GDAL takes part only if it was both built in and not turned off; the groups test gdalOn before
  // running any GDAL work.
  explicit Bench(const Options& o) : opt(o), gdalOn(o.gdal && gdal::Available()) {}

  int Run();

 private:
  // An empty set selects every group; otherwise the name must match one given to --only exactly.
  bool Wanted(const char* group) const { return opt.only.empty() || opt.only.count(group) != 0; }
  void Fail(const std::string& what);
  // Records a failure and carries on, so one bad workload does not stop the rest. Callers that
  // cannot continue must return by themselves.
  void Check(bool ok, const std::string& what) {
    if (!ok) Fail(what);
  }

  // Times fn once, in milliseconds; NaN when it reports failure.
  double Time(const std::function<bool()>& fn);

  // These groups each start by calling Cells(kind), which also sets minVal and maxVal for the
  // grids they create. RowGroup is the exception: it generates its cells and passes its own range.
  void WriteGroup(DataKind kind);
  void ReadGroup(DataKind kind);
  void RowGroup();
  void HoodGroup(DataKind kind);
  void PileGroup(DataKind kind);
  void Print() const;

  // grid9 operations, each whole: create or open through close.
  bool WritePlain(const std::string& path, const std::int32_t* cells, bool concrete);
  bool WriteCompressed(const std::string& path, const std::int32_t* cells, bool concrete);
  bool WriteAbstract(const std::string& path, const std::int32_t* cells, grid9::CellCompression compression);
  // The same with one WriteRun call per row.
  bool WriteRows(const std::string& path, const std::int32_t* cells, grid9::CellCompression compression);
  // Creates a plain grid and writes its rows (untimed), then times its close
  // alone with durable writes on or off: milliseconds, NaN on failure.
  double TimePlainClose(const std::string& path, const std::int32_t* cells, bool durable);
  bool ReadPlain(const std::string& path, bool concrete, std::int64_t* sum);
  bool ReadCompressed(const std::string& path, bool concrete, std::int64_t* sum);
  // The test data of one kind, made on first use.
  const std::vector<std::int32_t>& Cells(DataKind kind);
  // Writes a plain grid whose cell i is cells[i] + add (setup, not timed).
  bool MakePlain(const std::string& path, const std::int32_t* cells, std::int32_t add);

  Options opt;
  bool gdalOn;
  std::int32_t cols = 0;
  // Run sets cols and rows to the same side, and cells to their product. The memory mapping loops
  // count on cells matching the size of the files just written.
  std::int32_t rows = 0;
  std::size_t cells = 0;
  ScratchDir dir;
  std::vector<Row> table;
  // Free-text lines gathered by the groups and printed under the table in the order they were
  // added.
  std::vector<std::string> notes;
  // Distinct failure messages. Whether this is empty decides the exit status of the program.
  std::vector<std::string> failures;
  // The range of the data most recently fetched with Cells, not of both kinds together. Creating a
  // grid for one kind after fetching the other would give its header the wrong range.
  double minVal = 0.0;
  double maxVal = 0.0;
  // Index 0 holds the categorical cells, index 1 the continuous ones. Both stay in memory once
  // made, since Run goes through the kinds twice.
  std::vector<std::int32_t> data[2];
};

// The same check runs again in every repetition, so a message already recorded is dropped: a wrong
// sum in all of 5 runs gives one line, not five.
void Bench::Fail(const std::string& what) {
  for (const std::string& f : failures) {
    if (f == what) return;
  }
  failures.push_back(what);
  std::fprintf(stderr, "grid9_bench: FAILED: %s\n", what.c_str());
}

// The sync stays outside the clock, while everything fn does is inside it, including its
// comparison with the expected result. A false result throws the time away, so that a run which
// gave up early cannot pass for a fast one.
double Bench::Time(const std::function<bool()>& fn) {
  // Every run starts with nothing left to write back, so that no run pays
  // for the pages an earlier one left dirty.
  ::sync();
  const double t0 = NowMs();
  const bool ok = fn();
  const double t = NowMs() - t0;
  return ok ? t : kNaN;
}

// Declared ahead of its definition because WriteGroup formats times for its durability note, while
// the other users sit with the table code further down.
std::string Ms(double v);

// Binary units: 67108864 bytes give "64.0 MiB".
std::string Mib(std::uint64_t bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return b;
}

// Starts both ends from the first cell rather than from 0, so that data wholly above or below zero
// gets its true range. An empty vector gives 0 and 0.
void MinMax(const std::vector<std::int32_t>& v, double* lo, double* hi) {
  std::int32_t a = v.empty() ? 0 : v[0];
  std::int32_t b = a;
  for (std::int32_t x : v) {
    if (x < a) a = x;
    if (x > b) b = x;
  }
  *lo = a;
  *hi = b;
}

const std::vector<std::int32_t>& Bench::Cells(DataKind kind) {
  // The reference stays valid for the life of the Bench, as the two vectors are filled once and
  // not resized afterwards.
  std::vector<std::int32_t>& d = data[kind == DataKind::kCategorical ? 0 : 1];
  if (d.empty()) d = MakeCells(kind, cols, rows);
  // Runs on every call, even when the cells are already there: the kinds alternate, and the
  // members may still hold the other kind's range.
  MinMax(d, &minVal, &maxVal);
  return d;
}

// ---- grid9 operations ----

// The host's loops over the abstract griderators are kept out of
// interprocedural optimisation (no inlining, no clone made for a known
// griderator class), so that every griderator is driven by the same machine
// code.
#if defined(__clang__)
#define BENCH_OPAQUE __attribute__((noinline))
#else
// GCC's noipa rules out inlining, cloning and the passing of facts between caller and callee.
// Clang does not have that attribute, hence the weaker noinline for it.
#define BENCH_OPAQUE __attribute__((noipa))
#endif

namespace {

// Stores the cells through a concrete griderator type, as a host that knows
// it would: its per-cell operations are inline.
template <typename Griderator, typename Grid>
bool WriteConcrete(Grid& grid, const std::int32_t* src) {
  // The grid constructors return no status, so this is where a failed create shows up, before a
  // griderator is built on the grid.
  if (!grid.IsOpen()) return false;
  Griderator it(grid);
  // The source pointer advances once per step of the walk, so src must hold at least as many cells
  // as the grid and in the griderator's own order.
  for (it.First(); !it.IsDone(); it.Next()) it.SetItem(*src++);
  return true;
}

}  // namespace

// Creates a grid of the given storage kind through the entry point and stores
// every cell through the abstract WriteGriderator.
bool Bench::WriteAbstract(const std::string& path, const std::int32_t* src, grid9::CellCompression compression) {
  // Passes the range set by the last Cells call, so that call must have been for the same data as
  // src. Null means that the grid could not be created.
  grid9::WriteGrid* grid =
      grid9::CreateGridFile(path.c_str(), grid9::GridPosition(cols, rows), minVal, maxVal, grid9::kLongCells,
                            compression, grid9::kContinuous, "", 0.0, 0.0, cols, rows, nullptr, 1, kBlack);
  if (grid == nullptr) return false;
  bool ok = false;
  {
    // The block ends the griderator's life before the grid it came from is deleted below.
    grid9::WriteGrideratorPtr it(grid->GetWriteIterator());
    // Asks the smart pointer for its raw pointer, since the grid may hand back no griderator. In
    // that case ok stays false, but the grid is still deleted.
    if (it.operator->() != nullptr) {
      for (it->First(); !it->IsDone(); it->Next()) it->SetItem(*src++);
      ok = true;
    }
  }
  // The deletion is part of what is timed, since the workload runs from create through close.
  delete grid;
  return ok;
}

// Stores rows × cols cells from src, one WriteRun call per row; false when a
// run comes up short.
BENCH_OPAQUE bool StoreRows(grid9::WriteGriderator& it, const std::int32_t* src, std::int32_t cols,
                            std::int32_t rows) {
  it.First();
  for (std::int32_t y = 0; y < rows; ++y) {
    // Each call continues where the previous one stopped, so the rows need no positioning. Fewer
    // than cols cells stored means failure, and the remaining rows are not tried.
    if (grid9::WriteRun(it, src, cols) != cols) return false;
    src += cols;
  }
  // With all rows stored the walk must be at its end. This catches a grid that has more cells than
  // rows × cols.
  return it.IsDone();
}

bool Bench::WriteRows(const std::string& path, const std::int32_t* src, grid9::CellCompression compression) {
  grid9::WriteGrid* grid =
      grid9::CreateGridFile(path.c_str(), grid9::GridPosition(cols, rows), minVal, maxVal, grid9::kLongCells,
                            compression, grid9::kContinuous, "", 0.0, 0.0, cols, rows, nullptr, 1, kBlack);
  if (grid == nullptr) return false;
  bool ok = false;
  {
    grid9::WriteGrideratorPtr it(grid->GetWriteIterator());
    if (it.operator->() != nullptr) ok = StoreRows(*it, src, cols, rows);
  }
  // An incomplete store abandons the grid, but the grid must still be closed, which the next line
  // does.
  if (!ok) grid->Abandon();
  // CloseGrid stands first on purpose: with the operands swapped, a failed store would skip the
  // close and leave the grid open. Either failure makes the result false.
  return grid9::CloseGrid(grid) && ok;
}

// Does its own timing instead of using Time, because creation and storing must stay off the clock.
// The sync comes before the create and not before the close, so that the cells stored here may
// still be waiting to be written when the close begins.
double Bench::TimePlainClose(const std::string& path, const std::int32_t* src, bool durable) {
  ::sync();
  grid9::WriteGrid* grid =
      grid9::CreateGridFile(path.c_str(), grid9::GridPosition(cols, rows), minVal, maxVal, grid9::kLongCells,
                            grid9::kUncompressed, grid9::kContinuous, "", 0.0, 0.0, cols, rows, nullptr, 1, kBlack);
  if (grid == nullptr) return kNaN;
  bool ok = false;
  {
    grid9::WriteGrideratorPtr it(grid->GetWriteIterator());
    if (it.operator->() != nullptr) ok = StoreRows(*it, src, cols, rows);
  }
  if (!ok) grid->Abandon();
  // Set just before the clock starts, so that the two variants differ in the close alone.
  grid9::SetDurableWrites(durable);
  const double t0 = NowMs();
  // As in WriteRows, the close comes first in the condition so that it runs even after a failed
  // store.
  ok = grid9::CloseGrid(grid) && ok;
  const double t = NowMs() - t0;
  // The switch is global to the process, and the other write workloads expect it on, so it goes
  // back to true whether or not the close succeeded.
  grid9::SetDurableWrites(true);
  return ok ? t : kNaN;
}

bool Bench::WritePlain(const std::string& path, const std::int32_t* src, bool concrete) {
  if (!concrete) return WriteAbstract(path, src, grid9::kUncompressed);
  // The grid is a local object, so its destructor runs before this function returns and the close
  // falls within the caller's timing.
  grid9::MemFileGrid grid(path.c_str(), grid9::GridPosition(cols, rows), minVal, maxVal, grid9::kLongCells,
                          grid9::kContinuous, "", 0.0, 0.0, cols, rows, nullptr, 1, kBlack);
  return WriteConcrete<grid9::MemFileLongGriderator>(grid, src);
}

bool Bench::WriteCompressed(const std::string& path, const std::int32_t* src, bool concrete) {
  if (!concrete) return WriteAbstract(path, src, grid9::kRunLength);
  // The run-length counterpart of WritePlain's concrete branch. The grid is likewise closed by its
  // destructor on return.
  grid9::CompressedMemFileGrid grid(path.c_str(), grid9::GridPosition(cols, rows), minVal, maxVal,
                                    grid9::kLongCells, grid9::kContinuous, "", 0.0, 0.0, cols, rows, nullptr, 1,
                                    kBlack, grid9::kRunLength);
  return WriteConcrete<grid9::CompressedMemFileLongGriderator>(grid, src);
}

// The host's walk summing every cell of a griderator (or any iterator with
// the same operations), inline wherever it is used.
template <typename Iterator>
std::int64_t SumWalk(Iterator& it) {
  // 64 bits are needed: the 16777216 cells of a 4096 × 4096 grid holding 200 each already sum to
  // 3355443200, beyond the 32-bit limit of 2147483647.
  std::int64_t total = 0;
  std::int32_t v = 0;
  for (it.First(); !it.IsDone(); it.Next()) {
    it.GetItem(v);
    total += v;
  }
  return total;
}

// The host's loop over any read griderator: three virtual calls per cell.
BENCH_OPAQUE std::int64_t SumThrough(grid9::ReadGriderator& it) { return SumWalk(it); }

// Sums every cell through the abstract ReadGriderator of an opened grid.
bool SumAbstract(const std::string& path, std::int64_t* sum) {
  // Opens either kind of file. ReadPlain and ReadCompressed both end up here for their abstract
  // variant, so the storage kind is settled by the opened file and not by the caller.
  grid9::ReadGrid* grid = grid9::OpenGridFile(path.c_str());
  if (grid == nullptr) return false;
  bool ok = false;
  std::int64_t total = 0;
  {
    grid9::ReadGrideratorPtr it(grid->GetReadIterator());
    if (it.operator->() != nullptr) {
      total = SumThrough(*it);
      ok = true;
    }
  }
  // The griderator's scope has closed by now, so the grid outlives it. The total was added up in a
  // local and can be handed over after the close.
  delete grid;
  *sum = total;
  return ok;
}

// Sums every cell of the griderator's walk, one ReadRun call per row of
// `cols` cells; false when a run comes up short.
BENCH_OPAQUE bool SumRows(grid9::ReadGriderator& it, std::int32_t cols, std::int32_t rows, std::int64_t* sum) {
  // One row buffer is reused for the whole grid, so memory stays at cols cells however many rows
  // there are.
  std::vector<std::int32_t> row(static_cast<std::size_t>(cols));
  std::int64_t total = 0;
  it.First();
  for (std::int32_t y = 0; y < rows; ++y) {
    // A short run returns before *sum is written, leaving the caller's value as it was.
    if (grid9::ReadRun(it, row.data(), cols) != cols) return false;
    for (std::int32_t v : row) total += v;
  }
  *sum = total;
  // Also false when the grid has cells left after the given rows, so a mismatch in size counts as
  // a failure.
  return it.IsDone();
}

// Opens a grid file through the entry point and hands its whole-grid
// griderator, columns and rows to work; false when any step fails.
template <typename Work>
bool WithRowsOfFile(const std::string& path, const Work& work, bool throughSource = false) {
  // The two ways of opening differ only here; the rest of the path is shared, so rows such as 2r
  // and 2s compare the access to the file and not the loop.
  grid9::ReadGrid* grid = throughSource ? grid9::OpenGridSource(grid9::OpenFileSource(path.c_str()))
                                        : grid9::OpenGridFile(path.c_str());
  if (grid == nullptr) return false;
  // Taken from the opened file rather than from the benchmark's settings, so work gets the
  // dimensions of the grid it is really walking.
  const grid9::GridPosition size = grid->Size();
  bool ok = false;
  {
    grid9::ReadGrideratorPtr it(grid->GetReadIterator());
    // work must finish with the griderator before it returns, because both the griderator and the
    // grid are gone afterwards.
    if (it.operator->() != nullptr) ok = work(*it, size.x, size.y);
  }
  delete grid;
  return ok;
}

// Sums every cell of a grid file, opened through the entry point (or read
// through a file source, with pread into the bounded cache), by rows.
bool SumRowsOfFile(const std::string& path, std::int64_t* sum, bool throughSource = false) {
  // The lambda holds sum by reference, which is fine because WithRowsOfFile calls it before
  // returning.
  return WithRowsOfFile(
      path,
      [&](grid9::ReadGriderator& it, std::int32_t cols, std::int32_t rows) { return SumRows(it, cols, rows, sum); },
      throughSource);
}

// The least a read griderator can do per cell: step a pointer over mapped
// cells, with no rows and no position. Compiled into this program, it
// measures what the abstract loop costs before any griderator's own work.
class FloorGriderator final : public grid9::ReadGriderator {
 public:
  // Keeps pointers into cells that the caller owns; the mapping behind them must stay open as long
  // as this object is used. With n = 0 begin equals end, and the walk is done at once.
  FloorGriderator(const std::int32_t* cells, std::size_t n)
      : grid9::ReadGriderator(grid9::GridRect()), begin(cells), end(cells + n), cell(cells) {}
  // The base class's other overloads of these names stay visible.
  using grid9::ReadGriderator::GetItem;
  void First() override { cell = begin; }
  // Has no bounds check, and IsDone tests for equality, so stepping past the end would never be
  // noticed. Callers must ask IsDone before each step, as SumWalk does.
  void Next() override { ++cell; }
  bool IsDone() const override { return cell == end; }
  bool GetItem(double& v) const override {
    v = *cell;
    return true;
  }
  bool GetItem(std::int32_t& v) const override {
    v = *cell;
    return true;
  }
  // SumWalk uses just First, IsDone, Next and GetItem. Clone and MoveTo therefore report that they
  // can do nothing, and DataFormat names the 32-bit cells the pointers refer to.
  grid9::ReadGriderator* Clone() override { return nullptr; }
  bool MoveTo(const grid9::GridPosition&) override { return false; }
  grid9::CellFormat DataFormat() override { return grid9::kLongCells; }

 private:
  const std::int32_t* begin;
  const std::int32_t* end;
  const std::int32_t* cell;
};

// Sums the cells of an opened grid through a concrete griderator type, as a
// host that knows it would: its per-cell operations are inline.
template <typename Griderator, typename Grid>
bool SumConcrete(Grid& grid, std::int64_t* sum) {
  // The read counterpart of WriteConcrete: IsOpen is the test of whether the constructor managed
  // to open the file.
  if (!grid.IsOpen()) return false;
  Griderator it(grid);
  *sum = SumWalk(it);
  return true;
}

// The concrete flag chooses the path, not the file: the same plain file is read both ways, and
// both must give the same sum.
bool Bench::ReadPlain(const std::string& path, bool concrete, std::int64_t* sum) {
  if (!concrete) return SumAbstract(path, sum);
  grid9::MemFileGrid grid(path.c_str(), false, grid9::ReadOnly);
  return SumConcrete<grid9::MemFileLongGriderator>(grid, sum);
}

bool Bench::ReadCompressed(const std::string& path, bool concrete, std::int64_t* sum) {
  if (!concrete) return SumAbstract(path, sum);
  // The storage kind is named here by the caller, unlike in the abstract branch, so the path must
  // belong to a run-length grid.
  grid9::CompressedMemFileGrid grid(path.c_str(), grid9::kRunLength, false);
  return SumConcrete<grid9::CompressedMemFileLongGriderator>(grid, sum);
}

bool Bench::MakePlain(const std::string& path, const std::int32_t* src, std::int32_t add) {
  // The range moves along with the cells: data from 1 to 16 with add = 3 is stored as 4 to 19, and
  // the header must say so. It relies on minVal and maxVal still belonging to src.
  grid9::MemFileGrid grid(path.c_str(), grid9::GridPosition(cols, rows), minVal + add, maxVal + add,
                          grid9::kLongCells, grid9::kContinuous, "", 0.0, 0.0, cols, rows, nullptr, 1, kBlack);
  if (!grid.IsOpen()) return false;
  grid9::MemFileLongGriderator it(grid);
  for (it.First(); !it.IsDone(); it.Next()) it.SetItem(*src++ + add);
  return true;
}

// Offset of the cells in a plain grid file, read from its header.
std::size_t DataOffset(const std::string& path) {
  // The mapping loops skip the header by this many bytes. 0 stands for an unreadable header, and
  // the groups treat it as a failure and stop.
  grid9::GridHeader header;
  if (!grid9::ReadGridHeader(path.c_str(), header)) return 0;
  return header.OffsetToData();
}

// ---- workloads 1 and 3: writing ----

void Bench::WriteGroup(DataKind kind) {
  // Must come before any grid is created, as it also sets the range that the create calls pass.
  const std::vector<std::int32_t>& src = Cells(kind);
  const std::string name = KindName(kind);
  const std::string plainA = dir.File("w-plain-a.grid9");
  const std::string plainC = dir.File("w-plain-c.grid9");
  const std::string plainR = dir.File("w-plain-r.grid9");
  const std::string compR = dir.File("w-comp-r.grid9");
  const std::string raw = dir.File("w-raw.bin");
  const std::string compA = dir.File("w-comp-a.grid9");
  const std::string compC = dir.File("w-comp-c.grid9");
  const std::string tif = dir.File("w.tif");
  const std::string lzw = dir.File("w-lzw.tif");

  // A first, untimed pass: sizes the baseline file like the grid file and
  // settles the page cache.
  Check(WritePlain(plainA, src.data(), false), "write plain grid");
  // The baseline file gets the full size of the grid file, header included, so that both sides
  // write files of equal length.
  const std::uint64_t fileSize = FileSize(plainA);
  const std::size_t offset = DataOffset(plainA);
  Check(fileSize > 0 && offset > 0, "size of a plain grid file");
  // The baseline store cannot be built without both numbers, so the group gives up here with the
  // failure already recorded.
  if (fileSize == 0 || offset == 0) return;
  // The hand-written equivalent of a plain grid write: create, map, store in one loop, close.
  // Leaving out the sync gives the base column, and including it gives the figure quoted in the
  // durability note.
  auto store = [&](bool sync) {
    RawMapping m;
    if (!m.Create(raw, fileSize)) return false;
    // Starts where the grid file's cells start, so the stores fall on the same positions within
    // the file as grid9's do.
    std::int32_t* out = reinterpret_cast<std::int32_t*>(m.data() + offset);
    for (std::size_t i = 0; i < cells; ++i) out[i] = src[i];
    // Without sync the result is true and Sync is not called. With it, a failed Sync makes the run
    // count as failed, though the mapping is still closed first.
    const bool ok = !sync || m.Sync();
    m.Close();
    return ok;
  };
  auto baseline = [&]() { return store(false); };
  auto synced = [&]() { return store(true); };
  baseline();
  WriteCompressed(compA, src.data(), false);

  std::vector<double> t1, t1c, t1r, tb, tsync, t3, t3c, t3r, ttif, tlzw, tcOn, tcOff, t1off;
  // Each pass runs every contender once instead of finishing one before the next, so a slow spell
  // of the machine is spread over all of them.
  for (int r = 0; r < opt.reps; ++r) {
    tcOn.push_back(TimePlainClose(plainR, src.data(), true));
    tcOff.push_back(TimePlainClose(plainR, src.data(), false));
    // The switch is flipped inside the timed function, after Time's own sync, and restored before
    // returning so that the next workload closes durably again.
    t1off.push_back(Time([&] {
      grid9::SetDurableWrites(false);
      const bool ok = WritePlain(plainA, src.data(), false);
      grid9::SetDurableWrites(true);
      return ok;
    }));
    t1.push_back(Time([&] { return WritePlain(plainA, src.data(), false); }));
    t1c.push_back(Time([&] { return WritePlain(plainC, src.data(), true); }));
    // Writes plainR after the two close timings that use the same file, so what the read-back
    // below checks is the output of WriteRows.
    t1r.push_back(Time([&] { return WriteRows(plainR, src.data(), grid9::kUncompressed); }));
    tb.push_back(Time(baseline));
    tsync.push_back(Time(synced));
    t3.push_back(Time([&] { return WriteCompressed(compA, src.data(), false); }));
    t3c.push_back(Time([&] { return WriteCompressed(compC, src.data(), true); }));
    t3r.push_back(Time([&] { return WriteRows(compR, src.data(), grid9::kRunLength); }));
    if (gdalOn) {
      ttif.push_back(Time([&] { return gdal::WriteTiff(tif, src.data(), cols, rows, false); }));
      tlzw.push_back(Time([&] { return gdal::WriteTiff(lzw, src.data(), cols, rows, true); }));
    }
  }
  // Time and TimePlainClose return NaN for a failed run; this turns a NaN median into a recorded
  // failure, so that "n/a" in the table does not go by silently.
  for (const auto* v : {&t1, &t1c, &t1r, &tb, &t3, &t3c, &t3r, &tcOn, &tcOff, &t1off}) {
    Check(!std::isnan(Median(*v)), "write workloads on " + name + " data");
  }
  // What the row runs stored must read back as the cells.
  const std::int64_t want = SumCells(src.data(), src.size());
  for (const std::string* written : {&plainR, &compR}) {
    std::int64_t got = 0;
    // ReadPlain with concrete false goes through OpenGridFile, which is why it can read back the
    // run-length file as well as the plain one.
    Check(ReadPlain(*written, false, &got) && got == want, "rows written by WriteRun on " + name + " data");
  }

  // The GB/s column counts cell bytes alone, without the header, and uses the same figure for
  // compressed grids: 67108864 bytes for 4096 × 4096 cells, however small the file.
  const double bytes = 4.0 * static_cast<double>(cells);
  Row r1{"1", "plain write, abstract WriteGriderator", name, Median(t1), Median(tb), Median(ttif), kNaN, bytes};
  Row r1c{"1c", "plain write, MemFileLongGriderator", name, Median(t1c), Median(tb), Median(ttif), kNaN, bytes};
  Row r1r{"1r", "plain write, WriteRun per row", name, Median(t1r), Median(tb), Median(ttif), kNaN, bytes};
  // The base is the grid9 time of row 1, not the mapped store, so the ratio shows what compression
  // adds to or saves on the same abstract loop. Row 3c does the same against 1c, while 3r is
  // measured against the mapped store.
  Row r3{"3", "compressed write (encode), abstract", name, Median(t3), r1.grid9, kNaN, Median(tlzw), bytes};
  Row r3c{"3c", "compressed write, CompressedMemFile...", name, Median(t3c), r1c.grid9, kNaN, Median(tlzw), bytes};
  Row r3r{"3r", "compressed write, WriteRun per row", name, Median(t3r), Median(tb), kNaN, Median(tlzw), bytes};
  // Here the base is the same close without syncs, so the ratio is the price of durability. No
  // cell bytes are given, as the storing was not timed.
  Row r1d{"1d", "plain close alone, synced", name, Median(tcOn), Median(tcOff), kNaN, kNaN, 0.0};
  table.push_back(r1);
  table.push_back(r1c);
  table.push_back(r1r);
  table.push_back(r1d);
  table.push_back(r3);
  table.push_back(r3c);
  table.push_back(r3r);

  const std::uint64_t compSize = FileSize(compA);
  std::ostringstream s;
  char pct[32];
  // Compares whole files, headers included: a compressed file of 8 MiB beside a plain one of 64
  // MiB prints "12.5%".
  std::snprintf(pct, sizeof pct, "%.1f%%", 100.0 * static_cast<double>(compSize) / static_cast<double>(fileSize));
  s << "file sizes, " << name << ": compressed grid " << Mib(compSize) << " = " << pct << " of the plain grid ("
    << Mib(fileSize) << ", cells " << Mib(4 * static_cast<std::uint64_t>(cells)) << ")";
  if (gdalOn) {
    const std::uint64_t lzwSize = FileSize(lzw);
    char rel[32];
    // Below 1 the run-length grid is the smaller file. The last repetition left both files in
    // place, so their sizes can be taken here, before the cleanup.
    std::snprintf(rel, sizeof rel, "%.2f", static_cast<double>(compSize) / static_cast<double>(lzwSize));
    s << "; GDAL LZW GeoTIFF " << Mib(lzwSize) << " (grid9 / LZW = " << rel << "), plain GeoTIFF "
      << Mib(FileSize(tif));
  } else {
    s << "; GDAL LZW GeoTIFF n/a";
  }
  notes.push_back(s.str());
  std::ostringstream d;
  // The cost of the syncs is the difference between two medians: 30 ms with and 12 ms without give
  // 18 ms per close. It can come out negative when the two are close, and Ms prints that too.
  d << "durability, " << name << ": every close syncs what it wrote (rows 1 and 3 include it): the syncs cost "
    << Ms(Median(tcOn) - Median(tcOff)) << " ms per close of a plain grid (row 1d), and row 1 takes "
    << Ms(Median(t1off)) << " ms with SetDurableWrites(false); the mapped store followed by msync and fsync takes "
    << Ms(Median(tsync)) << " ms against " << Ms(Median(tb)) << " ms without them";
  notes.push_back(d.str());

  // Comes last because the notes above still ask for file sizes. The list names the GeoTIFFs even
  // when GDAL is off and they were not written.
  for (const std::string* p : {&plainA, &plainC, &plainR, &raw, &compA, &compC, &compR, &tif, &lzw}) RemoveFile(*p);
}

// ---- workloads 2 and 4: reading ----

void Bench::ReadGroup(DataKind kind) {
  const std::vector<std::int32_t>& src = Cells(kind);
  const std::string name = KindName(kind);
  // Worked out from the cells in memory, so it does not depend on any reader under test.
  const std::int64_t expected = SumCells(src.data(), src.size());
  const std::string plain = dir.File("r-plain.grid9");
  const std::string comp = dir.File("r-comp.grid9");
  const std::string tif = dir.File("r.tif");
  const std::string lzw = dir.File("r-lzw.tif");
  // Setup uses the fast concrete paths, as it is not timed. A failed write is recorded here and
  // shows again as failed reads further down.
  Check(MakePlain(plain, src.data(), 0), "write plain grid");
  Check(WriteCompressed(comp, src.data(), true), "write compressed grid");
  if (gdalOn) {
    Check(gdal::WriteTiff(tif, src.data(), cols, rows, false), "GDAL: write GeoTIFF");
    Check(gdal::WriteTiff(lzw, src.data(), cols, rows, true), "GDAL: write LZW GeoTIFF");
  }
  const std::size_t offset = DataOffset(plain);
  Check(offset > 0, "header of a plain grid file");
  if (offset == 0) return;

  // Wraps a reader into the bool() form that Time takes. A reader that fails gives false and so
  // NaN, while a wrong sum is recorded but keeps its time.
  auto sumCheck = [&](const char* what, const std::function<bool(std::int64_t*)>& fn) {
    // what and fn are parameters of the outer lambda and are gone once it returns, so they are
    // copied. The rest is held by reference and lives until the group ends.
    return [&, what, fn]() {
      std::int64_t sum = 0;
      if (!fn(&sum)) return false;
      Check(sum == expected, std::string(what) + ": wrong sum on " + name + " data");
      Consume(sum);
      return true;
    };
  };
  auto g2 = sumCheck("plain read", [&](std::int64_t* s) { return ReadPlain(plain, false, s); });
  auto g2c = sumCheck("plain read, concrete", [&](std::int64_t* s) { return ReadPlain(plain, true, s); });
  auto g4 = sumCheck("compressed read", [&](std::int64_t* s) { return ReadCompressed(comp, false, s); });
  auto g4c = sumCheck("compressed read, concrete", [&](std::int64_t* s) { return ReadCompressed(comp, true, s); });
  auto g2r = sumCheck("plain read by rows", [&](std::int64_t* s) { return SumRowsOfFile(plain, s); });
  auto g4r = sumCheck("compressed read by rows", [&](std::int64_t* s) { return SumRowsOfFile(comp, s); });
  auto g2s = sumCheck("plain read by rows, file source", [&](std::int64_t* s) { return SumRowsOfFile(plain, s, true); });
  auto g4s = sumCheck("compressed read by rows, file source", [&](std::int64_t* s) { return SumRowsOfFile(comp, s, true); });
  auto base = sumCheck("mapped sum", [&](std::int64_t* s) {
    RawMapping m;
    // The size test must precede the loop: touching mapped pages that lie beyond the end of the
    // file raises SIGBUS instead of returning an error.
    if (!m.OpenRead(plain) || m.size() < offset + 4 * cells) return false;
    *s = SumCells(reinterpret_cast<const std::int32_t*>(m.data() + offset), cells);
    m.Close();
    return true;
  });
  // Shares SumThrough with row 2 and the mapping with the base. Row 2f against the base therefore
  // gives the cost of the virtual calls, and row 2 against 2f that of the real griderator's own
  // work.
  auto floor = sumCheck("abstract floor", [&](std::int64_t* s) {
    RawMapping m;
    if (!m.OpenRead(plain) || m.size() < offset + 4 * cells) return false;
    FloorGriderator it(reinterpret_cast<const std::int32_t*>(m.data() + offset), cells);
    *s = SumThrough(it);
    m.Close();
    return true;
  });
  auto gtif = sumCheck("GDAL read", [&](std::int64_t* s) { return gdal::ReadSum(tif, s); });
  auto glzw = sumCheck("GDAL LZW read", [&](std::int64_t* s) { return gdal::ReadSum(lzw, s); });

  // Untimed first pass: the files are in the page cache for every run.
  g2();
  base();
  g4();

  std::vector<double> t2, t2f, t2c, t2r, t2s, tb, t4, t4c, t4r, t4s, ttif, tlzw;
  // One run of each reader per pass, as in WriteGroup, so that all of them see similar conditions.
  for (int r = 0; r < opt.reps; ++r) {
    t2.push_back(Time(g2));
    t2f.push_back(Time(floor));
    t2c.push_back(Time(g2c));
    t2r.push_back(Time(g2r));
    tb.push_back(Time(base));
    t4.push_back(Time(g4));
    t4c.push_back(Time(g4c));
    t4r.push_back(Time(g4r));
    t2s.push_back(Time(g2s));
    t4s.push_back(Time(g4s));
    if (gdalOn) {
      ttif.push_back(Time(gtif));
      tlzw.push_back(Time(glzw));
    }
  }
  for (const auto* v : {&t2, &t2f, &t2c, &t2r, &t2s, &tb, &t4, &t4c, &t4r, &t4s}) {
    Check(!std::isnan(Median(*v)), "read workloads on " + name + " data");
  }

  const double bytes = 4.0 * static_cast<double>(cells);
  // Reads of the plain file are set beside the uncompressed GeoTIFF, reads of the compressed file
  // beside the LZW one.
  Row r2{"2", "plain read, abstract ReadGriderator", name, Median(t2), Median(tb), Median(ttif), kNaN, bytes};
  Row r2f{"2f", "the same loop, least griderator", name, Median(t2f), Median(tb), kNaN, kNaN, bytes};
  Row r2c{"2c", "plain read, MemFileLongGriderator", name, Median(t2c), Median(tb), Median(ttif), kNaN, bytes};
  Row r2r{"2r", "plain read, ReadRun per row", name, Median(t2r), Median(tb), Median(ttif), kNaN, bytes};
  // Measured against the grid9 time of row 2, so the ratio is the cost of decoding within the same
  // loop. Row 4c uses 2c in the same way, but 4r and 4s use the mapped sum.
  Row r4{"4", "compressed read (decode), abstract", name, Median(t4), r2.grid9, kNaN, Median(tlzw), bytes};
  Row r4c{"4c", "compressed read, CompressedMemFile...", name, Median(t4c), r2c.grid9, kNaN, Median(tlzw), bytes};
  Row r4r{"4r", "compressed read, ReadRun per row", name, Median(t4r), Median(tb), kNaN, Median(tlzw), bytes};
  Row r2s{"2s", "plain read by rows, OpenFileSource", name, Median(t2s), Median(tb), Median(ttif), kNaN, bytes};
  Row r4s{"4s", "compressed read by rows, OpenFileSource", name, Median(t4s), Median(tb), kNaN, Median(tlzw), bytes};
  table.push_back(r2);
  table.push_back(r2f);
  table.push_back(r2c);
  table.push_back(r2r);
  table.push_back(r4);
  table.push_back(r4c);
  table.push_back(r4r);
  table.push_back(r2s);
  table.push_back(r4s);
  for (const std::string* p : {&plain, &comp, &tif, &lzw}) RemoveFile(*p);
}

// ---- workload 5: one row of a large compressed grid ----

// Writes a compressed grid of categorical cells computed on the fly.
bool MakeCompressedGenerated(const std::string& path, std::int32_t w, std::int32_t h) {
  // The range is given as constants because the cells are produced one at a time and are not
  // scanned beforehand.
  grid9::CompressedMemFileGrid grid(path.c_str(), grid9::GridPosition(w, h), 1.0, 16.0, grid9::kLongCells,
                                    grid9::kContinuous, "", 0.0, 0.0, w, h, nullptr, 1, kBlack, grid9::kRunLength);
  if (!grid.IsOpen()) return false;
  grid9::CompressedMemFileLongGriderator it(grid);
  it.First();
  // Rows must form the outer loop: the griderator moves along a row and then to the next, and x
  // and y have to keep step with it.
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      it.SetItem(CellValue(DataKind::kCategorical, x, y));
      it.Next();
    }
  }
  // True only if w × h steps brought the walk exactly to its end, which confirms that every cell
  // was stored.
  return it.IsDone();
}

// Opens the grid, sums `count` cells of row `row` from column 0, closes it.
bool ReadRowGrid9(const std::string& path, std::int32_t row, std::int32_t count, std::int64_t* sum) {
  grid9::ReadGrid* grid = grid9::OpenGridFile(path.c_str());
  if (grid == nullptr) return false;
  bool ok = false;
  std::int64_t total = 0;
  {
    // The rectangle's corners are inclusive, hence count - 1: 1024 cells of row 8192 are columns 0
    // to 1023, and both corners lie in the same row. count must be at least 1.
    grid9::ReadGrideratorPtr it(grid->GetReadIterator(grid9::GridRect(0, row, count - 1, row)));
    if (it.operator->() != nullptr) {
      total = SumThrough(*it);
      ok = true;
    }
  }
  delete grid;
  *sum = total;
  return ok;
}

// Shows whether reading one row depends on the size of the grid around it. The same reader runs on
// a whole row of the large grid, on 1024 cells of it, and on a whole row of the small grid, which
// is the base for both.
void Bench::RowGroup() {
  const std::string large = dir.File("row-large.grid9");
  const std::string small = dir.File("row-small.grid9");
  const std::string largeLzw = dir.File("row-large-lzw.tif");
  const std::string smallLzw = dir.File("row-small-lzw.tif");
  std::fprintf(stderr, "grid9_bench: writing the %d x %d compressed grid...\n", kLargeCols, kLargeRows);
  const bool madeLarge = MakeCompressedGenerated(large, kLargeCols, kLargeRows);
  Check(madeLarge, "create the 16384-wide compressed grid");
  Check(MakeCompressedGenerated(small, kSmallSide, kSmallSide), "create the 1024 x 1024 compressed grid");
  if (gdalOn) {
    std::fprintf(stderr, "grid9_bench: writing the %d x %d LZW GeoTIFF...\n", kLargeCols, kLargeRows);
    Check(gdal::WriteTiffGenerated(largeLzw, DataKind::kCategorical, kLargeCols, kLargeRows, true),
          "GDAL: write the large LZW GeoTIFF");
    Check(gdal::WriteTiffGenerated(smallLzw, DataKind::kCategorical, kSmallSide, kSmallSide, true),
          "GDAL: write the small LZW GeoTIFF");
  }
  // Nothing can be timed without the large grid. The failure is already recorded by the Check
  // above.
  if (!madeLarge) return;
  // A row in the middle (8192 of 16384) cannot be reached cheaply just by being near the start of
  // the file.
  const std::int32_t largeRow = kLargeRows / 2;
  const std::int32_t smallRow = kSmallSide / 2;
  // Recomputes the cells from CellValue, the same function that filled the grids, so the expected
  // sum needs no file and no stored data.
  auto rowSum = [](std::int32_t row, std::int32_t count) {
    std::int64_t s = 0;
    for (std::int32_t x = 0; x < count; ++x) s += CellValue(DataKind::kCategorical, x, row);
    return s;
  };
  const std::int64_t wantLarge = rowSum(largeRow, kLargeCols);
  const std::int64_t wantPart = rowSum(largeRow, kSmallSide);
  const std::int64_t wantSmall = rowSum(smallRow, kSmallSide);

  // Like sumCheck in ReadGroup, but the expected sum differs from reader to reader and is
  // therefore a copied argument.
  auto timed = [&](const std::function<bool(std::int64_t*)>& fn, std::int64_t want, const char* what) {
    return [&, fn, want, what]() {
      std::int64_t sum = 0;
      if (!fn(&sum)) return false;
      Check(sum == want, std::string(what) + ": wrong row sum");
      return true;
    };
  };
  auto gLarge = timed([&](std::int64_t* s) { return ReadRowGrid9(large, largeRow, kLargeCols, s); }, wantLarge,
                      "row of the large grid");
  auto gPart = timed([&](std::int64_t* s) { return ReadRowGrid9(large, largeRow, kSmallSide, s); }, wantPart,
                     "part of a row of the large grid");
  auto gSmall = timed([&](std::int64_t* s) { return ReadRowGrid9(small, smallRow, kSmallSide, s); }, wantSmall,
                      "row of the small grid");
  // A count of 0 asks for the whole row, so this must match wantLarge; the next one passes 1024
  // and must match wantPart.
  auto dLarge = timed([&](std::int64_t* s) { return gdal::ReadRowSum(largeLzw, largeRow, 0, s); }, wantLarge,
                      "GDAL: row of the large grid");
  auto dPart = timed([&](std::int64_t* s) { return gdal::ReadRowSum(largeLzw, largeRow, kSmallSide, s); }, wantPart,
                     "GDAL: part of a row of the large grid");
  auto dSmall = timed([&](std::int64_t* s) { return gdal::ReadRowSum(smallLzw, smallRow, 0, s); }, wantSmall,
                      "GDAL: row of the small grid");

  gLarge();
  gSmall();
  // Each run is short: more of them.
  const int runs = opt.reps * 10 + 1;
  std::vector<double> tl, tp, ts, dl, dp, ds;
  for (int r = 0; r < runs; ++r) {
    tl.push_back(Time(gLarge));
    tp.push_back(Time(gPart));
    ts.push_back(Time(gSmall));
    if (gdalOn) {
      dl.push_back(Time(dLarge));
      dp.push_back(Time(dPart));
      ds.push_back(Time(dSmall));
    }
  }
  // The base is the small grid's time, so a ratio near 1 means that the large grid costs no more
  // to open and read from. The large row has 16 times as many cells to sum, which row 5p takes out
  // of the comparison.
  table.push_back(Row{"5", "open 16384x16384, read 1 row (16384)", "categorical", Median(tl), Median(ts), kNaN,
                      Median(dl), 0.0});
  table.push_back(Row{"5p", "open 16384x16384, read 1024 of a row", "categorical", Median(tp), Median(ts), kNaN,
                      Median(dp), 0.0});
  std::ostringstream s;
  s << "workload 5: base = open the 1024 x 1024 compressed grid and read one row (1024 cells); " << runs
    << " runs each";
  if (gdalOn) {
    char b[64];
    // GDAL's time on the small file has no column of its own in the table, so it is reported in
    // the note.
    std::snprintf(b, sizeof b, "%.3f ms", Median(ds));
    s << "; GDAL on the 1024 x 1024 LZW GeoTIFF: " << b;
  }
  notes.push_back(s.str());
  for (const std::string* p : {&large, &small, &largeLzw, &smallLzw}) RemoveFile(*p);
}

// ---- workload 6: 3 × 3 mean ----

// The mean of every cell's 3 × 3 window through Hood, summed into one checksum.
bool HoodMean(const std::string& path, double* checksum) {
  grid9::ReadGrid* grid = grid9::OpenGridFile(path.c_str());
  if (grid == nullptr) return false;
  const grid9::GridPosition size = grid->Size();
  double total = 0.0;
  {
    // One cell to each side in both directions, which makes the 3 × 3 window and the divisor 9
    // used below. A different shape would need a different divisor.
    grid9::RectHoodShape shape(1, 1);
    // Works on the grid and the shape it is given, so the block ends its life before the grid is
    // deleted.
    grid9::Hood hood(*grid, shape);
    grid9::GridPosition centre;
    std::int32_t v = 0;
    for (std::int32_t y = 0; y < size.y; ++y) {
      centre.y = y;
      for (std::int32_t x = 0; x < size.x; ++x) {
        centre.x = x;
        // Moves the window to the new centre; the walk below then starts over with First for each
        // cell of the grid.
        hood.Reposition(centre);
        std::int64_t s = 0;
        for (hood.First(); !hood.IsDone(); hood.Next()) {
          hood.GetItem(v);
          s += v;
        }
        // Each window's sum is divided before it is added. Dividing the grand total once at the
        // end would round differently, and the checksum is compared for exact equality.
        total += static_cast<double>(s) / 9.0;
      }
    }
  }
  delete grid;
  *checksum = total;
  return true;
}

// The same checksum through Hood, each window read with one ReadWindow call.
bool HoodWindowMean(const std::string& path, double* checksum) {
  grid9::ReadGrid* grid = grid9::OpenGridFile(path.c_str());
  if (grid == nullptr) return false;
  const grid9::GridPosition size = grid->Size();
  double total = 0.0;
  {
    grid9::RectHoodShape shape(1, 1);
    grid9::Hood hood(*grid, shape);
    grid9::GridPosition centre;
    std::int32_t window[9];
    for (std::int32_t y = 0; y < size.y; ++y) {
      centre.y = y;
      for (std::int32_t x = 0; x < size.x; ++x) {
        centre.x = x;
        hood.Reposition(centre);
        // The 9 must agree with both the array and the 3 × 3 shape. One call replaces the walk of
        // HoodMean, and the order of the cells does not matter for the sum.
        hood.ReadWindow(window, 9);
        std::int64_t s = 0;
        for (std::int32_t v : window) s += v;
        total += static_cast<double>(s) / 9.0;
      }
    }
  }
  delete grid;
  *checksum = total;
  return true;
}

// The same checksum from rows read with ReadRun: three rows are kept, each
// with a zero cell on either side, and rows beyond the grid read as zeros.
BENCH_OPAQUE bool MeanRows(grid9::ReadGriderator& it, std::int32_t cols, std::int32_t rows, double* checksum) {
  // Two extra columns, so that x - 1 and x + 1 stay inside the buffer at the first and last column
  // and the inner loop needs no test for the border.
  const std::size_t width = static_cast<std::size_t>(cols) + 2;
  // All three rows start as zeros, which stands in for the row above the grid when y is 0.
  std::vector<std::int32_t> store(3 * width, 0);
  std::int32_t* above = store.data();
  std::int32_t* here = above + width;
  std::int32_t* below = here + width;
  it.First();
  // Row 0 goes into the middle buffer before the loop, and inside the loop each pass reads one row
  // ahead. The + 1 leaves the left padding cell at zero.
  if (grid9::ReadRun(it, here + 1, cols) != cols) return false;
  double total = 0.0;
  for (std::int32_t y = 0; y < rows; ++y) {
    if (y + 1 < rows) {
      if (grid9::ReadRun(it, below + 1, cols) != cols) return false;
    } else {
      // The buffer still holds an old row by then and has to be cleared. With 3 rows, the last
      // pass would otherwise add row 0 as if it lay below row 2.
      std::fill(below, below + width, 0);
    }
    for (std::int32_t x = 1; x <= cols; ++x) {
      // The cast on the first term makes the whole chain of additions 64-bit, so nine large cells
      // cannot overflow.
      const std::int64_t s = static_cast<std::int64_t>(above[x - 1]) + above[x] + above[x + 1] + here[x - 1] +
                             here[x] + here[x + 1] + below[x - 1] + below[x] + below[x + 1];
      total += static_cast<double>(s) / 9.0;
    }
    // Rotates the three pointers without copying cells: the middle row becomes the upper, the
    // lower becomes the middle, and the oldest buffer is free for the next read. The padding cells
    // stay zero, since reads fill columns 1 to cols.
    std::int32_t* old = above;
    above = here;
    here = below;
    below = old;
  }
  *checksum = total;
  return it.IsDone();
}

bool MeanRowsOfFile(const std::string& path, double* checksum) {
  return WithRowsOfFile(path, [&](grid9::ReadGriderator& it, std::int32_t cols, std::int32_t rows) {
    return MeanRows(it, cols, rows, checksum);
  });
}

void Bench::HoodGroup(DataKind kind) {
  const std::vector<std::int32_t>& src = Cells(kind);
  const std::string name = KindName(kind);
  const std::string plain = dir.File("h-plain.grid9");
  const std::string comp = dir.File("h-comp.grid9");
  const std::string tif = dir.File("h.tif");
  Check(MakePlain(plain, src.data(), 0), "write plain grid");
  Check(WriteCompressed(comp, src.data(), true), "write compressed grid");
  if (gdalOn) Check(gdal::WriteTiff(tif, src.data(), cols, rows, false), "GDAL: write GeoTIFF");
  const std::size_t offset = DataOffset(plain);
  Check(offset > 0, "header of a plain grid file");
  if (offset == 0) return;
  // Computed from the cells in memory with the function the base and GDAL also use, so they differ
  // from it only in where the cells come from.
  const double expected = MeanChecksum(src.data(), cols, rows);
  // Allocated and zeroed before the runs, so GDAL's time does not include making the buffer. It is
  // empty when GDAL is off, and the lambda that uses it is then not called.
  std::vector<std::int32_t> buffer(gdalOn ? cells : 0);

  auto checked = [&](const char* what, const std::function<bool(double*)>& fn) {
    return [&, what, fn]() {
      double c = 0.0;
      if (!fn(&c)) return false;
      // Compares doubles with == on purpose. It holds because the contenders add the same terms,
      // each an integer sum over 9.0, in the same row-by-row order; changing that order or the
      // rounding in one of them would make this fail.
      Check(c == expected, std::string(what) + ": wrong mean checksum on " + name + " data");
      Consume(c);
      return true;
    };
  };
  auto g = checked("Hood mean", [&](double* c) { return HoodMean(plain, c); });
  auto gz = checked("Hood mean, run-length grid", [&](double* c) { return HoodMean(comp, c); });
  auto gw = checked("Hood ReadWindow mean", [&](double* c) { return HoodWindowMean(plain, c); });
  auto gwz = checked("Hood ReadWindow mean, run-length grid", [&](double* c) { return HoodWindowMean(comp, c); });
  auto gr = checked("mean by rows", [&](double* c) { return MeanRowsOfFile(plain, c); });
  auto gzr = checked("mean by rows, run-length grid", [&](double* c) { return MeanRowsOfFile(comp, c); });
  auto base = checked("mapped mean", [&](double* c) {
    RawMapping m;
    if (!m.OpenRead(plain) || m.size() < offset + 4 * cells) return false;
    *c = MeanChecksum(reinterpret_cast<const std::int32_t*>(m.data() + offset), cols, rows);
    m.Close();
    return true;
  });
  auto d = checked("GDAL mean", [&](double* c) {
    // Reads the whole file first and then runs the same loop as the base, so the gap between the
    // two is the cost of getting the cells through GDAL.
    if (!gdal::ReadAll(tif, buffer.data(), cols, rows)) return false;
    *c = MeanChecksum(buffer.data(), cols, rows);
    return true;
  });

  std::vector<double> tg, tgz, tgw, tgwz, tgr, tgzr, tb, td;
  for (int r = 0; r < opt.reps; ++r) {
    tg.push_back(Time(g));
    tgz.push_back(Time(gz));
    tgw.push_back(Time(gw));
    tgwz.push_back(Time(gwz));
    tgr.push_back(Time(gr));
    tgzr.push_back(Time(gzr));
    tb.push_back(Time(base));
    if (gdalOn) td.push_back(Time(d));
  }
  for (const auto* v : {&tg, &tgz, &tgw, &tgwz, &tgr, &tgzr}) Check(!std::isnan(Median(*v)), "Hood workload on " + name + " data");
  // All six variants share one base and one GDAL time. The z rows read the run-length file, but
  // are still set against the mapped loop over the plain file with the same cells.
  table.push_back(Row{"6", "3x3 mean, Hood + RectHoodShape", name, Median(tg), Median(tb), Median(td), kNaN, 0.0});
  table.push_back(Row{"6z", "the same on a run-length grid", name, Median(tgz), Median(tb), Median(td), kNaN, 0.0});
  table.push_back(Row{"6w", "3x3 mean, Hood::ReadWindow", name, Median(tgw), Median(tb), Median(td), kNaN, 0.0});
  table.push_back(Row{"6wz", "the same on a run-length grid", name, Median(tgwz), Median(tb), Median(td), kNaN, 0.0});
  table.push_back(Row{"6r", "3x3 mean from ReadRun rows", name, Median(tgr), Median(tb), Median(td), kNaN, 0.0});
  table.push_back(
      Row{"6rz", "the same on a run-length grid", name, Median(tgzr), Median(tb), Median(td), kNaN, 0.0});
  RemoveFile(plain);
  RemoveFile(comp);
  RemoveFile(tif);
}

// ---- workload 7: sum of a pile of four grids ----

// Sums the members' integer values at the position.
class SumNoid final : public grid9::PileBaseNoid {
 public:
  void Evaluate(grid9::PileValueIterator& values, double& result) override {
    double s = 0.0;
    double v = 0.0;
    for (values.First(); !values.IsDone(); values.Next()) {
      values.GetItem(v);
      s += v;
    }
    result = s;
  }
  void Evaluate(grid9::PileValueIterator& values, std::int32_t& result) override {
    std::int32_t s = 0;
    std::int32_t v = 0;
    for (values.First(); !values.IsDone(); values.Next()) {
      values.GetItem(v);
      s += v;
    }
    result = s;
  }
};

bool PileSum(const std::string* paths, std::int32_t cols, std::int32_t rows, std::int64_t* sum) {
  // These arguments describe the pile's own size and cell format. The members come in by path
  // below and must have the same dimensions, as position (x, y) is read from each of them.
  grid9::GridPile pile(grid9::GridPosition(cols, rows), grid9::kLongCells, grid9::kUncompressed, grid9::kContinuous,
                       "", 0.0, 0.0, cols, rows, nullptr, 1, kBlack);
  for (int k = 0; k < 4; ++k) pile.Add(paths[k].c_str());
  // Adding a path and opening its grid are separate steps, and the opening is the one checked
  // here. All four must be open before the griderator starts its walk.
  for (std::int16_t k = 0; k < 4; ++k) {
    if (!pile.Get(k).Open()) return false;
  }
  // Passed by address to the griderator, so it has to be declared first and so outlive it.
  SumNoid noid;
  grid9::PilePosGriderator it(&noid, pile);
  *sum = SumWalk(it);
  return true;
}

// The same sum with each member read by rows through its griderator.
BENCH_OPAQUE bool PileRows(grid9::GridPile& pile, std::int32_t cols, std::int32_t rows, std::int64_t* sum) {
  const std::size_t width = static_cast<std::size_t>(cols);
  // One block holds a row from each member; member[k] points at the start of the k-th part, k ×
  // width cells in.
  std::vector<std::int32_t> store(4 * width);
  std::int32_t* member[4];
  for (std::int16_t k = 0; k < 4; ++k) {
    member[k] = store.data() + static_cast<std::size_t>(k) * width;
    // Sets each member's own griderator to its first cell. From here on each keeps its place by
    // itself.
    pile.Get(k).Griderator().First();
  }
  std::int64_t total = 0;
  for (std::int32_t y = 0; y < rows; ++y) {
    for (std::int16_t k = 0; k < 4; ++k) {
      // One row is taken from each member in turn, so the four stay at the same y, and the inner
      // loop can add the cells of equal x.
      if (grid9::ReadRun(pile.Get(k).Griderator(), member[k], cols) != cols) return false;
    }
    for (std::size_t x = 0; x < width; ++x) total += member[0][x] + member[1][x] + member[2][x] + member[3][x];
  }
  *sum = total;
  return true;
}

bool PileSumByRows(const std::string* paths, std::int32_t cols, std::int32_t rows, std::int64_t* sum) {
  grid9::GridPile pile(grid9::GridPosition(cols, rows), grid9::kLongCells, grid9::kUncompressed, grid9::kContinuous,
                       "", 0.0, 0.0, cols, rows, nullptr, 1, kBlack);
  for (int k = 0; k < 4; ++k) pile.Add(paths[k].c_str());
  for (std::int16_t k = 0; k < 4; ++k) {
    if (!pile.Get(k).Open()) return false;
  }
  // pile is local, so its members stay open through this call and are released as the function
  // returns, inside the timing.
  return PileRows(pile, cols, rows, sum);
}

void Bench::PileGroup(DataKind kind) {
  const std::vector<std::int32_t>& src = Cells(kind);
  const std::string name = KindName(kind);
  std::string paths[4];
  std::string tifs[4];
  // Shifted copies of the cells, needed only because WriteTiff takes finished cells. MakePlain
  // does the adding itself.
  std::vector<std::vector<std::int32_t>> layers(gdalOn ? 4 : 0);
  for (int k = 0; k < 4; ++k) {
    paths[k] = dir.File("p" + std::to_string(k) + ".grid9");
    tifs[k] = dir.File("p" + std::to_string(k) + ".tif");
    // Layer k holds each cell plus k, so the four files differ and reading one of them twice in
    // place of another would give a wrong sum.
    Check(MakePlain(paths[k], src.data(), k), "write plain grid");
    if (gdalOn) {
      layers[k] = src;
      for (std::int32_t& c : layers[k]) c += k;
      Check(gdal::WriteTiff(tifs[k], layers[k].data(), cols, rows, false), "GDAL: write GeoTIFF");
    }
  }
  // Frees the four copies before timing starts; at 4096 × 4096 they take 256 MiB.
  layers.clear();
  // One offset serves all four files, which were made by the same call with nothing but the added
  // value and its range changed.
  const std::size_t offset = DataOffset(paths[0]);
  Check(offset > 0, "header of a plain grid file");
  if (offset == 0) return;
  // Each cell c appears as c, c + 1, c + 2 and c + 3, together 4c + 6. A cell of 5 gives 5 + 6 + 7
  // + 8 = 26, which is 4 × 5 + 6.
  const std::int64_t expected = 4 * SumCells(src.data(), src.size()) + 6 * static_cast<std::int64_t>(cells);

  // Same wrapper as sumCheck in ReadGroup, with the pile's expected sum.
  auto checked = [&](const char* what, const std::function<bool(std::int64_t*)>& fn) {
    return [&, what, fn]() {
      std::int64_t s = 0;
      if (!fn(&s)) return false;
      Check(s == expected, std::string(what) + ": wrong pile sum on " + name + " data");
      Consume(s);
      return true;
    };
  };
  auto g = checked("pile sum", [&](std::int64_t* s) { return PileSum(paths, cols, rows, s); });
  auto gr = checked("pile sum by rows", [&](std::int64_t* s) { return PileSumByRows(paths, cols, rows, s); });
  auto base = checked("mapped pile sum", [&](std::int64_t* s) {
    RawMapping m[4];
    const std::int32_t* arrays[4];
    for (int k = 0; k < 4; ++k) {
      // Each file is mapped and its size tested before any cell is touched, as the single loop
      // afterwards reads all four side by side.
      if (!m[k].OpenRead(paths[k]) || m[k].size() < offset + 4 * cells) return false;
      arrays[k] = reinterpret_cast<const std::int32_t*>(m[k].data() + offset);
    }
    *s = PileChecksum(arrays, cells);
    for (RawMapping& one : m) one.Close();
    return true;
  });
  auto d = checked("GDAL pile sum", [&](std::int64_t* s) { return gdal::PileSum(tifs, cols, rows, s); });

  // One untimed pass over all four grid files, so that the first timed contender does not pay for
  // bringing them into the page cache.
  base();
  std::vector<double> tg, tgr, tb, td;
  for (int r = 0; r < opt.reps; ++r) {
    tg.push_back(Time(g));
    tgr.push_back(Time(gr));
    tb.push_back(Time(base));
    if (gdalOn) td.push_back(Time(d));
  }
  Check(!std::isnan(Median(tg)) && !std::isnan(Median(tgr)), "pile workload on " + name + " data");
  table.push_back(Row{"7", "pile of 4 summed, PilePosGriderator", name, Median(tg), Median(tb), Median(td), kNaN, 0.0});
  table.push_back(Row{"7r", "pile of 4 summed, ReadRun per row", name, Median(tgr), Median(tb), Median(td), kNaN, 0.0});
  for (int k = 0; k < 4; ++k) {
    RemoveFile(paths[k]);
    RemoveFile(tifs[k]);
  }
}

// ---- the table ----

std::string Ms(double v) {
  // Chooses the decimals by size to keep the columns narrow: 0.1234 prints as "0.123", 12.34 as
  // "12.3" and 250.4 as "250". A negative difference takes the first branch and gets three
  // decimals.
  if (std::isnan(v)) return "n/a";
  char b[32];
  if (v < 1.0) {
    std::snprintf(b, sizeof b, "%.3f", v);
  } else if (v < 100.0) {
    std::snprintf(b, sizeof b, "%.1f", v);
  } else {
    std::snprintf(b, sizeof b, "%.0f", v);
  }
  return b;
}

std::string Ratio(double a, double b) {
  // A missing figure on either side, or a base of zero, gives "n/a" instead of an infinite or NaN
  // ratio. Otherwise 30 against 20 prints "1.50x".
  if (std::isnan(a) || std::isnan(b) || b <= 0.0) return "n/a";
  char s[32];
  std::snprintf(s, sizeof s, "%.2fx", a / b);
  return s;
}

std::string Rate(double bytes, double ms) {
  // Returns blank rather than "n/a", because for some rows a rate has no meaning at all.
  if (bytes <= 0.0 || std::isnan(ms) || ms <= 0.0) return "";
  char s[32];
  // Bytes per millisecond over 1e6 equals decimal gigabytes per second: 67108864 bytes in 20 ms
  // give 67108864 / 20000000, printed as "3.36".
  std::snprintf(s, sizeof s, "%.2f", bytes / (ms * 1e6));
  return s;
}

void Bench::Print() const {
  // The widths here must match those of the row format below, or the headings drift away from
  // their columns.
  std::printf("%-3s %-39s %-11s %9s %9s %7s %6s %9s %7s %9s %7s\n", "id", "workload", "data", "grid9 ms",
              "base ms", "ratio", "GB/s", "tif ms", "ratio", "lzw ms", "ratio");
  for (const Row& r : table) {
    // Each ratio is worked out at print time from the row's own times, so the groups store
    // milliseconds only.
    std::printf("%-3s %-39s %-11s %9s %9s %7s %6s %9s %7s %9s %7s\n", r.id.c_str(), r.what.c_str(), r.data.c_str(),
                Ms(r.grid9).c_str(), Ms(r.base).c_str(), Ratio(r.grid9, r.base).c_str(),
                Rate(r.cellBytes, r.grid9).c_str(), Ms(r.tif).c_str(), Ratio(r.grid9, r.tif).c_str(),
                Ms(r.lzw).c_str(), Ratio(r.grid9, r.lzw).c_str());
  }
  std::printf("\n");
  std::printf("ratio = grid9 ms / the column to its left (below 1 where grid9 is faster); GB/s = 4-byte cells per "
              "second of the whole grid9 run\n");
  std::printf("base: 1, 1c, 1r, 3r: mapped store (map a file of the grid file's size, store every cell in a loop);\n");
  std::printf("      2, 2f, 2c, 2r, 4r: mapped sum (map the grid file, sum its cells);\n");
  std::printf("      1d: the same close with SetDurableWrites(false) (create and write untimed, no sync between);\n");
  std::printf("      3: row 1; 3c: row 1c; 4: row 2; 4c: row 2c; 5, 5p: see below;\n");
  std::printf("      6, 6z, 6r, 6rz: plain loop over the mapped cells (the same means);\n");
  std::printf("      7, 7r: mapped loop (the four grid files mapped and summed in one loop)\n");
  std::printf("2f: row 2's loop (three virtual calls per cell) over a griderator compiled into this program that only "
              "steps a pointer\n");
  std::printf("r rows: one ReadRun / WriteRun call per row through the abstract griderator; z rows: a run-length "
              "grid of the same cells\n");
  std::printf("tif / lzw: GDAL doing the same work with an uncompressed / LZW GeoTIFF\n");
  for (const std::string& n : notes) std::printf("%s\n", n.c_str());
  if (failures.empty()) {
    std::printf("checks: every result (sums, row sums, mean and pile checksums) matched the data\n");
  } else {
    std::printf("checks: %zu FAILED:\n", failures.size());
    for (const std::string& f : failures) std::printf("  %s\n", f.c_str());
  }
}

int Bench::Run() {
  // Every group writes files, so without a directory nothing is run. Status 1 keeps this apart
  // from the 2 that reports failed checks.
  if (!dir.ok()) {
    std::fprintf(stderr, "grid9_bench: cannot make a scratch directory under $TMPDIR or /tmp\n");
    return 1;
  }
  // Has to happen before the first group runs, because Cells makes its data from these sizes once
  // and then keeps it.
  cols = rows = opt.side;
  cells = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
  const double start = NowMs();

  // The second loop over the kinds further down finds both data sets already made. With --only, a
  // kind's cells are made by whichever group first asks for them.
  for (DataKind kind : {DataKind::kCategorical, DataKind::kContinuous}) {
    if (Wanted("write")) WriteGroup(kind);
    if (Wanted("read")) ReadGroup(kind);
  }
  // With --quick the group runs only if --only names it, so an empty list, which otherwise means
  // everything, leaves it out here.
  if (opt.quick ? opt.only.count("row") != 0 : Wanted("row")) RowGroup();
  for (DataKind kind : {DataKind::kCategorical, DataKind::kContinuous}) {
    if (Wanted("hood")) HoodGroup(kind);
    if (Wanted("pile")) PileGroup(kind);
  }

  std::printf("grid9 benchmarks: grids of %d x %d cells (32-bit), %u cores (hardware_concurrency), medians of %d runs\n",
              cols, rows, std::thread::hardware_concurrency(), opt.reps);
  // The extra words appear only when GDAL was built in but turned off; if it was not built in,
  // Describe gives the reason itself.
  std::printf("scratch files in %s; reads run on files in the page cache; %s%s\n", dir.path().c_str(),
              gdal::Describe().c_str(), gdal::Available() && !gdalOn ? " (turned off by --no-gdal)" : "");
  std::printf("\n");
  Print();
  std::printf("total time %.1f s\n", (NowMs() - start) / 1000.0);
  // A finished run with a failed check still prints its table but returns 2, so that scripts can
  // tell it from a good one.
  return failures.empty() ? 0 : 2;
}

void Usage() {
  std::printf(
      "usage: grid9_bench [--quick | --large] [--reps N] [--only GROUPS] [--no-gdal]\n"
      "  --quick        grids of 2048 x 2048 cells, 3 runs, no workload 5 (unless --only names row)\n"
      "  --large        grids of 8192 x 8192 cells instead of 4096 x 4096\n"
      "  --reps N       runs per figure (median), default 5\n"
      "  --only GROUPS  comma-separated subset of: write (1, 3), read (2, 4), row (5), hood (6), pile (7)\n"
      "  --no-gdal      leave out the GDAL columns even when GDAL was built in\n");
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::Options opt;
  // 0 means that --reps was not given; the default is settled after the loop.
  int reps = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // --large and --quick undo each other, so the later one on the command line wins.
    if (a == "--large") {
      opt.side = 8192;
      opt.quick = false;
    } else if (a == "--quick") {
      opt.side = 2048;
      opt.quick = true;
    } else if (a == "--reps" && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
      // atoi gives 0 for text that is not a number, so "--reps abc" as well as zero and negative
      // values come out as a single run.
      if (reps < 1) reps = 1;
    } else if (a == "--only" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      std::string item;
      // Empty items are skipped, so "read,,row" selects two groups. Since names go into a set, a
      // repeated --only adds to the earlier ones.
      while (std::getline(list, item, ',')) {
        if (!item.empty()) opt.only.insert(item);
      }
    } else if (a == "--no-gdal") {
      opt.gdal = false;
    } else if (a == "--help" || a == "-h") {
      bench::Usage();
      return 0;
    } else {
      bench::Usage();
      return 1;
    }
  }
  // Decided after all arguments are read, so that an explicit --reps wins over the 3 runs of
  // --quick in whichever order they appear.
  opt.reps = reps > 0 ? reps : opt.quick ? 3 : 5;
  bench::Bench b(opt);
  return b.Run();
}
