// Where a storage walk gets its rows when they are not all mapped in one
// piece: a grid that decodes or reads rows on demand implements it.
#pragma once

#include <cstdint>

#include "grid9/export.h"

namespace grid9 {

class GRID9_EXPORT RowSource {
 public:
  virtual ~RowSource();

  // Row y's cells from column 0 on, laid out as a plain grid file lays
  // them out, at *row. *hold is the caller's mark (-1 when it holds
  // nothing): the row stays where it is until the same mark is used for
  // another row or handed to LetGo. True when the cells can be used; false
  // for a row that cannot (FailRow says why): *row then still points at a
  // whole row of memory, which holds nothing of the grid's.
  virtual bool HoldRow(std::int32_t y, char** row, std::int32_t* hold) = 0;
  // Row y's cells for reading only, with the same mark as HoldRow: valid
  // until the next call on the source. A grid that can read a row without
  // making it writable does so here; by default the row is held. False when
  // the row cannot be read this way: the caller then holds it (HoldRow),
  // which gives the fault its place.
  virtual bool ReadOnlyRow(std::int32_t y, const char** row, std::int32_t* hold);
  // Gives up what the mark holds; -1 is ignored.
  virtual void LetGo(std::int32_t hold) = 0;
  // Sets the reason why row y's cells cannot be used; returns false.
  virtual bool FailRow(std::int32_t y) const = 0;
  // Whether cells may be stored into the rows.
  virtual bool RowsWritable() const = 0;
};

}  // namespace grid9
