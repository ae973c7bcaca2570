// Piles of same-sized grid files read in step, and their iterators.
#pragma once

#include <cstdint>
#include <vector>

#include "grid9/export.h"
#include "grid9/grid.h"
#include "grid9/header.h"
#include "grid9/iterator.h"
#include "grid9/memfile.h"

namespace grid9 {

class PileValueIterator;
class PilePosGriderator;
class PileBaseNoid;

// One member of a pile: a grid file's path and, once opened, its grid and a
// read griderator over it. Movable, not copyable: it owns what it opened.
class GRID9_EXPORT ReadGridBuddy {
 public:
  ReadGridBuddy();
  // A path of 260 characters or more is refused: the member keeps an empty
  // path and never opens.
  explicit ReadGridBuddy(const char* path);
  ReadGridBuddy(const ReadGridBuddy&) = delete;
  ReadGridBuddy& operator=(const ReadGridBuddy&) = delete;
  ReadGridBuddy(ReadGridBuddy&& other) noexcept;
  ReadGridBuddy& operator=(ReadGridBuddy&& other) noexcept;
  ~ReadGridBuddy();

  // Opens the grid (closing one opened before) and a griderator over the
  // whole grid, or over r.
  bool Open();
  bool Open(const GridRect& r);
  bool IsOpen() const { return grid != nullptr && iterator != nullptr; }
  const char* Path() const { return path; }
  ReadGrid& Grid() const { return *grid; }
  ReadGriderator& Griderator() const { return *iterator; }

 private:
  friend class PileValueIterator;

  void CloseMember();
  void NoteIterator();

  char path[260];
  ReadGrid* grid;
  ReadGriderator* iterator;
  // The iterator when it is one of the library's own (every grid a member
  // opens), whose cells are then read a row at a time; null otherwise.
  StorageGriderator* storage;
  // The cells of one row of the member (columns rowX0 on, rowCount of them
  // readable), read in one run when the value iterator first needs the row.
  void LoadRow(std::int32_t y) const;
  mutable std::vector<double> row;
  mutable std::int32_t rowY = INT32_MIN;
  mutable std::int32_t rowX0 = 0;
  mutable std::int32_t rowCount = 0;
  bool integerCells = false;  // storage holds 32-bit integer cells
};

class GRID9_EXPORT GridPile {
 public:
  static const std::int16_t kMaxMembers = 32767;

  GridPile(GridPosition size, CellFormat format, CellCompression compression, GridClass gridClass,
           const char* coordSys, double mbr0, double mbr1, double mbr2, double mbr3, const ColorInflections* colors,
           unsigned char nullTransparent, const RGBQUAD& nullColor);
  GridPile(const GridPile&) = delete;
  GridPile& operator=(const GridPile&) = delete;
  virtual ~GridPile();

  // Appends an unopened member; refused when the pile is full.
  void Add(const char* path);
  ReadGridBuddy& Get(std::int16_t i) { return members[static_cast<std::size_t>(i)]; }
  bool Remove(std::int16_t i);
  std::int16_t NumberOfGrids() const { return count; }
  PileValueIterator* GetValIterator(PileBaseNoid* f);
  PilePosGriderator* GetPosIterator(PileBaseNoid* f);
  CellFormat DataFormat() { return header.DataFormat(); }
  GridPosition Size() { return header.Size(); }

 private:
  GridHeader header;
  std::vector<ReadGridBuddy> members;
  std::int16_t count;
};

// A host-supplied function combining the members' values at one position.
class GRID9_EXPORT PileBaseNoid {
 public:
  PileBaseNoid() {}
  virtual ~PileBaseNoid();
  virtual void Evaluate(PileValueIterator& values, double& result) = 0;
  virtual void Evaluate(PileValueIterator& values, std::int32_t& result) = 0;
};

// Walks the members of a pile at one position, reading each one's value.
// Final and inline, so that a function evaluating the pile reads a member
// without a call: each member's cells are read a row at a time (one run per
// row and member) and then taken from that row.
class GRID9_EXPORT PileValueIterator final : public SimpleIterator {
 public:
  PileValueIterator(GridPile* pile, PileBaseNoid* noid);
  ~PileValueIterator() override;
  void First() override { index = 0; }
  void Next() override { ++index; }
  bool IsDone() const override { return pile == nullptr || index < 0 || index >= pile->NumberOfGrids(); }
  // False for a member that is not open or does not cover the position.
  bool GetItem(double& v) const override { return Read(v); }
  bool GetItem(std::int32_t& v) const override { return Read(v); }
  // Field by field: the position was just stored that way by the walk.
  void SetPosition(const GridPosition& p) {
    position.x = p.x;
    position.y = p.y;
  }

 private:
  // The member's positional read (move, then read), through the final
  // class's inline operations when it has them.
  template <typename T>
  bool Read(T& v) const {
    if (IsDone()) return false;
    const ReadGridBuddy& member = pile->Get(index);
    // The member's griderator still moves onto the position, as a
    // positional read would leave it. Integer cells are read where they lie;
    // others (doubles, scaled codes) come from the member's row, read and
    // converted once per row.
    if (member.integerCells) {
      return member.storage->StorageGriderator::MoveTo(position) && member.storage->ReadStoredInt32(v);
    }
    if (member.storage != nullptr) {
      if (member.rowY != position.y) member.LoadRow(position.y);
      const std::uint32_t i = static_cast<std::uint32_t>(position.x) - static_cast<std::uint32_t>(member.rowX0);
      if (i >= static_cast<std::uint32_t>(member.rowCount) ||
          !member.storage->StorageGriderator::MoveTo(position)) {
        return ReadThroughMember(member, v);
      }
      Take(member.row[i], v);
      return true;
    }
    return ReadThroughMember(member, v);
  }
  static void Take(double cell, double& v) { v = cell; }
  static void Take(double cell, std::int32_t& v) { v = detail::TruncateToInt32(cell); }
  bool ReadThroughMember(const ReadGridBuddy& member, double& v) const;
  bool ReadThroughMember(const ReadGridBuddy& member, std::int32_t& v) const;

  GridPile* pile;
  std::int16_t index;
  PileBaseNoid* noid;
  GridPosition position;
};

// A read griderator over the pile's positions whose values are computed by
// a PileBaseNoid from the members' values.
class GRID9_EXPORT PilePosGriderator final : public ReadGriderator {
 public:
  PilePosGriderator(PileBaseNoid* noid, GridPile& pile);
  ~PilePosGriderator() override;
  using ReadGriderator::GetItem;
  void First() override {
    position.x = extent.start.x;
    position.y = extent.start.y;
  }
  void Next() override {
    if (position.x < lastX) {
      position.IncX(1);
    } else {
      position.x = extent.start.x;
      position.IncY(1);
    }
  }
  bool IsDone() const override { return !extent.Within(position); }
  // False only when there is nothing to evaluate with (no function, or no
  // value iterator); otherwise true whatever the function did.
  bool GetItem(double& v) const override { return Evaluate(v); }
  bool GetItem(std::int32_t& v) const override { return Evaluate(v); }
  ReadGriderator* Clone() override { return nullptr; }
  // Prints "MoveTo Error: bad coords" for a position outside the pile.
  bool MoveTo(const GridPosition& p) override;
  CellFormat DataFormat() override;

 private:
  template <typename T>
  bool Evaluate(T& v) const {
    if (noid == nullptr || values == nullptr) return false;
    values->SetPosition(position);
    noid->Evaluate(*values, v);
    return true;
  }

  GridPile* pile;
  PileBaseNoid* noid;
  PileValueIterator* values;
  std::int32_t lastX;  // the extent's last column, fixed at construction
};

}  // namespace grid9
