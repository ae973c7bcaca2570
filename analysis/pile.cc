// Grid piles, their members and the iterators that read them in step.
#include "grid9/pile.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "analysis/exact_type.h"
#include "platform/diagnostics.h"
#include "grid9/gridfile.h"
#include "grid9/memfile.h"
#include "grid9/rows.h"

namespace grid9 {

namespace {

constexpr std::size_t kPathCapacity = 260;  // 259 characters and the NUL

// True when path fits a member's path field.
bool PathFits(const char* path) { return path != nullptr && ::strnlen(path, kPathCapacity) < kPathCapacity; }

// True when r is a non-empty rectangle lying within a grid of the given size.
bool RectInGrid(const GridRect& r, const GridPosition& size) {
  if (r.size.x <= 0 || r.size.y <= 0 || r.start.x < 0 || r.start.y < 0) return false;
  const std::int64_t lastX = static_cast<std::int64_t>(r.start.x) + r.size.x - 1;
  const std::int64_t lastY = static_cast<std::int64_t>(r.start.y) + r.size.y - 1;
  return lastX < size.x && lastY < size.y;
}

// The positions of a pile of the given size: from (0, 0); a negative size
// counts as no positions, so that the extent's last cell never wraps.
GridRect PileExtent(const GridPosition& size) {
  return GridRect(GridPosition(0, 0), GridPosition(size.x < 0 ? 0 : size.x, size.y < 0 ? 0 : size.y));
}

}  // namespace

// ---- ReadGridBuddy ----

ReadGridBuddy::ReadGridBuddy() : grid(nullptr), iterator(nullptr), storage(nullptr) { path[0] = '\0'; }

ReadGridBuddy::ReadGridBuddy(const char* p) : grid(nullptr), iterator(nullptr), storage(nullptr) {
  path[0] = '\0';
  if (PathFits(p)) std::memcpy(path, p, std::strlen(p) + 1);
}

// Moves hand the grid and griderator over: the source keeps its path but
// owns nothing afterwards, so each is deleted exactly once.
ReadGridBuddy::ReadGridBuddy(ReadGridBuddy&& other) noexcept : ReadGridBuddy() { *this = std::move(other); }

ReadGridBuddy& ReadGridBuddy::operator=(ReadGridBuddy&& other) noexcept {
  if (this != &other) {
    CloseMember();
    std::memcpy(path, other.path, sizeof path);
    grid = other.grid;
    iterator = other.iterator;
    storage = other.storage;
    row.swap(other.row);
    rowY = other.rowY;
    rowX0 = other.rowX0;
    rowCount = other.rowCount;
    integerCells = other.integerCells;
    other.rowY = INT32_MIN;
    other.rowCount = 0;
    other.grid = nullptr;
    other.iterator = nullptr;
    other.storage = nullptr;
  }
  return *this;
}

ReadGridBuddy::~ReadGridBuddy() { CloseMember(); }

// The iterator points into the grid's memory, so it goes first.
void ReadGridBuddy::CloseMember() {
  storage = nullptr;
  rowY = INT32_MIN;
  rowCount = 0;
  delete iterator;
  iterator = nullptr;
  delete grid;
  grid = nullptr;
}

// A griderator of the library's own over integer cells (every plain and
// run-length integer grid) is kept aside, so that the value iterator reads
// it with the storage walk's inline operations; any other griderator is
// read through its virtual ones.
void ReadGridBuddy::NoteIterator() {
  storage = dynamic_cast<StorageGriderator*>(iterator);
  integerCells = storage != nullptr && storage->Stored() == kStoredInt32;
  rowY = INT32_MIN;
  rowCount = 0;
}

// Reads row y of the member's extent in one run. Cells the run could not
// read (a damaged chunk) and rows outside the extent are left to the
// member's own positional read, which fails with the reason.
void ReadGridBuddy::LoadRow(std::int32_t y) const {
  rowY = y;
  rowCount = 0;
  const GridRect& extent = storage->Extent();
  rowX0 = extent.start.x;
  if (extent.size.x <= 0 || !storage->MoveTo(GridPosition(extent.start.x, y))) return;
  try {
    row.resize(static_cast<std::size_t>(extent.size.x));
  } catch (const std::bad_alloc&) {
    return;
  }
  rowCount = ReadRun(*storage, row.data(), extent.size.x);
}

bool ReadGridBuddy::Open() {
  CloseMember();
  if (path[0] == '\0') return false;
  grid = OpenGridFile(path);
  if (grid == nullptr) return false;
  iterator = grid->GetReadIterator();
  if (iterator == nullptr) {  // a grid without a griderator cannot be read: stay closed
    CloseMember();
    return false;
  }
  NoteIterator();
  return true;
}

// Only a non-empty rectangle within the grid is accepted, so that every
// position the griderator can move to is a cell of the grid.
bool ReadGridBuddy::Open(const GridRect& r) {
  CloseMember();
  if (path[0] == '\0') return false;
  grid = OpenGridFile(path);
  if (grid == nullptr) return false;
  if (RectInGrid(r, grid->Size())) iterator = grid->GetReadIterator(r);
  if (iterator == nullptr) {
    CloseMember();
    return false;
  }
  NoteIterator();
  return true;
}

// ---- GridPile ----

const std::int16_t GridPile::kMaxMembers;

GridPile::GridPile(GridPosition size, CellFormat format, CellCompression compression, GridClass gridClass,
                   const char* coordSys, double mbr0, double mbr1, double mbr2, double mbr3,
                   const ColorInflections* colors, unsigned char nullTransparent, const RGBQUAD& nullColor)
    : header(size, 0.0, 0.0, format, compression, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3, colors,
             nullTransparent, nullColor, 0),
      count(0) {}

GridPile::~GridPile() { members.clear(); }

// A path that does not fit a member (null, or 260 characters or more) and
// an Add to a full pile are refused: nothing is appended, so the count
// always equals the number of members that can be opened by their path.
void GridPile::Add(const char* path) {
  if (count >= kMaxMembers || !PathFits(path)) return;
  try {
    members.emplace_back(path);
  } catch (const std::bad_alloc&) {
    return;  // nothing appended
  }
  ++count;
}

// Erasing moves every later member down one place; the move assignment
// closes member i first and hands each later member's grid on unopened.
bool GridPile::Remove(std::int16_t i) {
  if (i < 0 || i >= count) return false;
  members.erase(members.begin() + i);
  --count;
  return true;
}

PileValueIterator* GridPile::GetValIterator(PileBaseNoid* f) { return new (std::nothrow) PileValueIterator(this, f); }

// A position iterator whose value iterator could not be made reads false.
PilePosGriderator* GridPile::GetPosIterator(PileBaseNoid* f) { return new (std::nothrow) PilePosGriderator(f, *this); }

// ---- PileBaseNoid, PileValueIterator ----

PileBaseNoid::~PileBaseNoid() = default;

PileValueIterator::PileValueIterator(GridPile* p, PileBaseNoid* f) : pile(p), index(0), noid(f), position(0, 0) {}

// The pile and the function belong to the caller: forget them, release nothing.
PileValueIterator::~PileValueIterator() {
  pile = nullptr;
  noid = nullptr;
}

bool PileValueIterator::ReadThroughMember(const ReadGridBuddy& member, double& v) const {
  return member.IsOpen() && member.Griderator().GetItem(position, v);
}

bool PileValueIterator::ReadThroughMember(const ReadGridBuddy& member, std::int32_t& v) const {
  return member.IsOpen() && member.Griderator().GetItem(position, v);
}

// ---- PilePosGriderator ----

PilePosGriderator::PilePosGriderator(PileBaseNoid* f, GridPile& p)
    : ReadGriderator(PileExtent(p.Size())), pile(&p), noid(f), values(p.GetValIterator(f)), lastX(extent.Last().x) {
  PilePosGriderator::First();
}

PilePosGriderator::~PilePosGriderator() { delete values; }

bool PilePosGriderator::MoveTo(const GridPosition& p) {
  if (!Extent().Within(p)) {
    detail::Diagnostic("MoveTo Error: bad coords");
    return false;
  }
  position = p;
  return true;
}

CellFormat PilePosGriderator::DataFormat() { return pile->DataFormat(); }

}  // namespace grid9
