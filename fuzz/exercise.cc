/*
 * Drives a grid through the library's public reading and hillshade calls and reports each broken
 * promise through Fail. OpenReadAndShade runs the whole session: it reads the header, opens and
 * exercises the grid, adds a hillshade layer, reopens the file and compares the cells with those
 * recorded first. ExerciseGrid checks one open grid and can record its cells. WriteHillshade and
 * ExpectHillshade share a formula for the layer's values, so no copy of the layer has to be kept
 * between writing and checking.
 */
#include "fuzz/exercise.h"

#include <cstring>
#include <memory>

namespace grid9 {
namespace fuzz {

namespace {

std::uint64_t Bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

bool InGrid(const GridPosition& p, const GridPosition& size) {
  return p.x >= 0 && p.y >= 0 && p.x < size.x && p.y < size.y;
}

// Reaches three cells beyond the grid on each side: for a width of 10, x runs from -3 to 12.
// Callers therefore get positions both inside and outside.
GridPosition RandomNear(Rng& rng, const GridPosition& size) {
  return GridPosition(static_cast<std::int32_t>(rng.Range(-3, static_cast<std::int64_t>(size.x) + 2)),
                      static_cast<std::int32_t>(rng.Range(-3, static_cast<std::int64_t>(size.y) + 2)));
}

void CheckHeaderGetters(ReadGrid& grid) {
  double d = 0;
  std::int32_t i = 0;
  grid.GetMinVal(d);
  grid.GetMaxVal(d);
  grid.GetMinVal(i);
  grid.GetMaxVal(i);
  double a, b, c, e;
  grid.GetMBR(a, b, c, e);
  char text[300];
  // Filled with a non-zero byte first, so a text returned without a NUL measures 300 and trips the
  // check below instead of passing by luck.
  std::memset(text, 'x', sizeof text);
  grid.GetCoordSys(text, sizeof text);
  if (::strnlen(text, sizeof text) > 255) Fail("coordinate-system text longer than 255 characters");
  char one[1] = {'x'};
  grid.GetCoordSys(one, 1);
  if (one[0] != '\0') Fail("GetCoordSys into a one-byte buffer left no NUL");
  std::unique_ptr<ColorInflections> colors(new ColorInflections);
  // Zeroed so that a description the getter does not set is null and is passed over in the loop
  // below.
  std::memset(colors.get(), 0, sizeof *colors);
  grid.GetColors(colors.get());
  if (colors->count < 0 || colors->count > 255) Fail("colour count outside 0 … 255");
  if (grid.Class() == kClassified) {
    for (int k = 0; k < colors->count; ++k) {
      if (colors->descriptions[k] != nullptr && ::strnlen(colors->descriptions[k], 512) >= 512) {
        Fail("class description without a NUL in 512 bytes");
      }
    }
  }
  unsigned char transparent = 0;
  RGBQUAD nullColor;
  grid.GetNullColor(&transparent, &nullColor);
  (void)grid.DataFormat();
  (void)grid.Compression();
  (void)grid.OffsetToHillshade();
}

// A compressed grid refuses the cells of a damaged chunk (both reads
// alike); every other cell inside the grid reads.
void CheckCellRead(ReadGriderator& it, bool mayRefuse) {
  std::int32_t i = 0;
  double d = 0;
  const bool asInt = it.GetItem(i);
  if (it.GetItem(d) != asInt) Fail("integer and double reads of a cell disagree");
  if (!asInt && !mayRefuse) Fail("reading the current cell failed");
}

}  // namespace

// `record` may be null. Otherwise the full walk appends its cells to it in row order, so entry i
// is cell (i % width, i / width), up to kCellBudget cells. The record is not cleared first, so
// callers pass an empty one. The random positions draw on `rng`, which advances for whatever the
// caller does next.
void ExerciseGrid(ReadGrid& grid, Rng& rng, CellRecord* record) {
  if (!grid.IsOpen()) Fail("an entry point handed out a grid that is not open");
  CheckHeaderGetters(grid);
  const GridPosition size = grid.Size();
  if (size.x < 0 || size.y < 0 || size.x > 32767 || size.y > 32767) Fail("open grid with invalid dimensions");
  const GridRect whole(GridPosition(0, 0), size);
  const bool mayRefuse = grid.Compression() != kUncompressed;  // damaged chunks

  ReadGrideratorPtr it(grid.GetReadIterator());
  if (it.operator->() == nullptr) Fail("an open grid gave no read griderator");
  // An empty grid is left out, since its extent is not held to any particular value here.
  if (size.x > 0 && size.y > 0 && it->Extent() != whole) Fail("whole-grid griderator with a different extent");

  // The full walk, in row order.
  std::int64_t visited = 0;
  for (it->First(); !it->IsDone() && visited < kCellBudget; it->Next(), ++visited) {
    const GridPosition p = it->CurrentPosition();
    if (!InGrid(p, size)) Fail("walk stood on a cell outside the grid");
    // The position is derived from the count alone: in a grid 5 wide, visit 7 must stand on (2,
    // 1).
    if (p.x != static_cast<std::int32_t>(visited % size.x) || p.y != static_cast<std::int32_t>(visited / size.x)) {
      Fail("walk out of row order");
    }
    CheckCellRead(*it, mayRefuse);
    if (record != nullptr) {
      // A refused cell is recorded as well; leaving it out would shift the entries after it and
      // break the link between index and position.
      std::int32_t i = 0;
      double d = 0;
      it->GetItem(i);
      it->GetItem(d);
      record->ints.push_back(i);
      record->doubleBits.push_back(Bits(d));
    }
  }
  // A walk cut off by the budget says nothing about the total, so the count is compared only when
  // the walk ended by itself.
  if (visited < kCellBudget && visited != static_cast<std::int64_t>(size.x) * size.y) {
    Fail("full walk visited a different number of cells than the grid holds");
  }

  // Positional reads and moves, in and around the grid.
  for (int k = 0; k < 64; ++k) {
    const GridPosition p = RandomNear(rng, size);
    // The griderator's own extent decides what must succeed. Outside it no read may succeed;
    // inside it a read may fail only on a compressed grid. MoveTo must follow the extent exactly,
    // even on a compressed grid, because a damaged chunk excuses only reads.
    const bool inside = it->Extent().Within(p);
    std::int32_t i = 0;
    double d = 0;
    const bool read = it->GetItem(p, i);
    if (it->GetItem(p, d) != read) Fail("positional reads as integer and double disagree");
    if (read && !inside) Fail("positional read outside the extent succeeded");
    if (!read && inside && !mayRefuse) Fail("positional read inside the extent failed");
    const GridPosition q = RandomNear(rng, size);
    const bool moved = it->MoveTo(q);
    if (moved != it->Extent().Within(q)) Fail("MoveTo disagrees with the extent");
    if (moved) {
      if (it->CurrentPosition() != q) Fail("MoveTo stood elsewhere");
      CheckCellRead(*it, mayRefuse);
    }
  }

  // A rectangle, possibly leaving the grid: whatever it walks lies inside.
  {
    const GridPosition start = RandomNear(rng, size);
    const GridPosition extent(static_cast<std::int32_t>(rng.Range(-1, static_cast<std::int64_t>(size.x) + 2)),
                              static_cast<std::int32_t>(rng.Range(-1, static_cast<std::int64_t>(size.y) + 2)));
    ReadGrideratorPtr r(grid.GetReadIterator(GridRect(start, extent)));
    // The extent can be zero or negative and the start can lie off the grid, so getting no
    // griderator is accepted here, unlike for the whole grid.
    if (r.operator->() != nullptr) {
      std::int64_t n = 0;
      for (r->First(); !r->IsDone() && n < 4096; r->Next(), ++n) {
        if (!InGrid(r->CurrentPosition(), size)) Fail("rectangle griderator stood outside the grid");
        CheckCellRead(*r, mayRefuse);
      }
    }
  }

  // A clone walks like its source.
  {
    ReadGrideratorPtr c(it->Clone());
    if (c.operator->() != nullptr) {
      std::int64_t n = 0;
      for (c->First(); !c->IsDone() && n < 1024; c->Next(), ++n) {
        if (!InGrid(c->CurrentPosition(), size)) Fail("clone stood outside the grid");
        CheckCellRead(*c, mayRefuse);
      }
    }
  }

  // A 3 × 3 window at the corners, at random centres and, on a small grid,
  // at every cell.
  {
    RectHoodShape shape(1, 1);
    Hood hood(grid, shape);
    // In an empty grid size - 1 is -1, so these centres fall outside it; that is allowed, since
    // window cells off the grid must read as 0.
    std::vector<GridPosition> centres = {GridPosition(0, 0), GridPosition(size.x - 1, 0),
                                         GridPosition(0, size.y - 1), GridPosition(size.x - 1, size.y - 1),
                                         GridPosition(size.x / 2, size.y / 2)};
    for (int k = 0; k < 32; ++k) centres.push_back(RandomNear(rng, size));
    const std::int64_t cells = static_cast<std::int64_t>(size.x) * size.y;
    if (cells <= 1024) {
      for (std::int32_t y = 0; y < size.y; ++y)
        for (std::int32_t x = 0; x < size.x; ++x) centres.push_back(GridPosition(x, y));
    }
    for (const GridPosition& c : centres) {
      hood.Reposition(c);
      int n = 0;
      for (hood.First(); !hood.IsDone(); hood.Next(), ++n) {
        // Checked inside the loop so that a window that never reports done is caught at its tenth
        // cell; the check after the loop catches one that is too short. Windows are not clipped at
        // the grid's edge, so nine holds for every centre.
        if (n >= 9) Fail("3 x 3 window with more than 9 cells");
        // Starting at -1 exposes a read that reports success without storing anything: outside the
        // grid the value must be exactly 0.
        std::int32_t i = -1;
        double d = -1;
        const GridPosition p = hood.CurrentPosition();
        const bool read = hood.GetItem(i);
        if (hood.GetItem(d) != read) Fail("window reads as integer and double disagree");
        // A refusal is excused only for a cell inside a compressed grid. A window cell off the
        // grid has no chunk behind it, so it must always read.
        if (!read && (!mayRefuse || !InGrid(p, size))) Fail("window read failed");
        if (!read) continue;
        if (!InGrid(p, size) && (i != 0 || d != 0.0)) Fail("window cell outside the grid did not read 0");
      }
      if (n != 9) Fail("3 x 3 window without 9 cells");
    }
  }

  // The hillshade layer.
  {
    std::int16_t v = 0;
    const bool has = grid.HasHillshade();
    std::int64_t n = 0;
    for (std::int32_t y = 0; y < size.y && n < kCellBudget; ++y) {
      for (std::int32_t x = 0; x < size.x && n < kCellBudget; ++x, ++n) {
        // With a layer every cell of the grid must give a value; without one, none may.
        if (grid.GetHSValue(GridPosition(x, y), v) != has) Fail("GetHSValue disagrees with HasHillshade");
      }
    }
    for (int k = 0; k < 16; ++k) {
      const GridPosition p = RandomNear(rng, size);
      if (grid.GetHSValue(p, v) != (has && InGrid(p, size))) Fail("GetHSValue at a random position");
    }
  }
}

// The value depends only on the position, so a checker can recompute it: (2, 3) gives 62 + 51 =
// 113. The mask keeps it within 0 to 32767, which fits the signed 16-bit cell. Neighbouring cells
// differ, so values stored one row or column off are noticed.
std::int16_t HsValueAt(const GridPosition& p) {
  return static_cast<std::int16_t>((p.x * 31 + p.y * 17) & 0x7FFF);
}

// `hs` must be the layer of this same `grid`, because the values written through one are read back
// through the other before either is closed.
void WriteHillshade(ReadGrid& grid, HillshadeGrid& hs, Rng& rng) {
  const GridPosition size = grid.Size();
  std::int64_t n = 0;
  for (std::int32_t y = 0; y < size.y && n < kCellBudget; ++y) {
    for (std::int32_t x = 0; x < size.x && n < kCellBudget; ++x, ++n) {
      const GridPosition p(x, y);
      if (!hs.SetItem(p, HsValueAt(p))) Fail("writing the hillshade layer failed inside the grid");
    }
  }
  for (int k = 0; k < 16; ++k) {
    const GridPosition p = RandomNear(rng, size);
    if (!InGrid(p, size) && hs.SetItem(p, 1)) Fail("hillshade write outside the grid succeeded");
    // Rewrites the value the cell is meant to hold, so these extra writes do not upset
    // ExpectHillshade.
    if (InGrid(p, size) && !hs.SetItem(p, HsValueAt(p))) Fail("hillshade write inside the grid failed");
  }
  ExpectHillshade(grid);
}

// Covers the same first kCellBudget cells in the same order as WriteHillshade; cells past the
// budget were not systematically written and are not checked. It serves both right after writing
// and after the file is reopened.
void ExpectHillshade(ReadGrid& grid) {
  if (!grid.HasHillshade()) Fail("grid with a hillshade layer written reports none");
  const GridPosition size = grid.Size();
  std::int64_t n = 0;
  for (std::int32_t y = 0; y < size.y && n < kCellBudget; ++y) {
    for (std::int32_t x = 0; x < size.x && n < kCellBudget; ++x, ++n) {
      std::int16_t v = 0;
      const GridPosition p(x, y);
      if (!grid.GetHSValue(p, v) || v != HsValueAt(p)) Fail("hillshade value does not read back");
    }
  }
}

// The scratch file `name` must already hold exactly `data`, since nothing here writes it, and it
// must be the only file in the scratch directory. The result tells whether the first opening
// succeeded, whatever happens to the hillshade layer later. The file may end up with a layer
// added.
bool OpenReadAndShade(const std::string& name, const std::uint8_t* data, std::size_t size, Rng& rng,
                      CellRecord* firstRead) {
  const std::string path = ScratchFile(name);
  GridHeader header;
  const bool headerRead = ReadGridHeader(path.c_str(), header);

  CellRecord before;
  bool opened = false;
  GridPosition openedSize;
  {
    std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
    if (grid != nullptr) {
      // Only this direction is a failure: a header may read well while the grid behind it is still
      // refused.
      if (!headerRead) Fail("OpenGridFile opened a file whose header does not read");
      opened = true;
      openedSize = grid->Size();
      ExerciseGrid(*grid, rng, &before);
    }
  }
  // Comes after the block above so that the grid is already destroyed, along with any temporary
  // file it kept while open.
  ExpectFileBytes(path, data, size, "reading a grid changed its file");
  ExpectScratchHolds({name}, "a temporary file stayed after reading");
  // Copied, not moved, because `before` is needed again for the comparison at the end. It is empty
  // if the grid did not open.
  if (firstRead != nullptr) *firstRead = before;

  HillshadeGrid* hs = nullptr;
  std::unique_ptr<ReadGrid> shaded(AddHillshadeToGridFile(path.c_str(), &hs));
  // Refusing the layer is a valid outcome, but it must leave no trace: pointer, file bytes and
  // directory stay as they were.
  if (shaded == nullptr) {
    if (hs != nullptr) Fail("a failed AddHillshadeToGridFile wrote *hillshade");
    ExpectFileBytes(path, data, size, "a failed AddHillshadeToGridFile changed the file");
    ExpectScratchHolds({name}, "a temporary file stayed after a failed hillshade opening");
    return opened;
  }
  if (hs == nullptr) Fail("AddHillshadeToGridFile gave no hillshade interface");
  WriteHillshade(*shaded, *hs, rng);
  // Destroys the grid, so the reopening below sees what reached the file. `hs` is not freed
  // separately and must not be used from here on.
  shaded.reset();
  ExpectScratchHolds({name}, "a temporary file stayed after adding a hillshade layer");

  std::unique_ptr<ReadGrid> again(OpenGridFile(path.c_str()));
  if (again == nullptr) {
    if (opened) Fail("a grid that opened before its hillshade layer was added no longer opens");
    return opened;
  }
  ExpectHillshade(*again);
  CellRecord after;
  ExerciseGrid(*again, rng, &after);
  if (opened) {
    if (again->Size() != openedSize) Fail("adding a hillshade layer changed the grid's size");
    // Both records stop at the same budget, so unchanged cells give equal vectors.
    if ((after.ints != before.ints || after.doubleBits != before.doubleBits) && !Skipped("shade-cells")) {
      Fail("adding a hillshade layer changed the cells [shade-cells]");
    }
  }
  again.reset();
  ExpectScratchHolds({name}, "a temporary file stayed after reading a shaded grid");
  return opened;
}

}  // namespace fuzz
}  // namespace grid9
