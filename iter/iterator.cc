/*
 * Builds the positional reads and writes from a move followed by the virtual operation on the
 * current cell, so a call that fails after the move leaves the griderator at pos, and has the
 * owning handles delete their griderators.
 */
#include "grid9/iterator.h"

namespace grid9 {


bool ReadGriderator::GetItem(const GridPosition& pos, double& v) {
  if (!MoveTo(pos)) return false;
  return GetItem(v);
}

bool ReadGriderator::GetItem(const GridPosition& pos, std::int32_t& v) {
  if (!MoveTo(pos)) return false;
  return GetItem(v);
}

bool WriteGriderator::SetItem(const GridPosition& pos, const double& v) {
  if (!MoveTo(pos)) return false;
  return SetItem(v);
}

bool WriteGriderator::SetItem(const GridPosition& pos, const std::int32_t& v) {
  if (!MoveTo(pos)) return false;
  return SetItem(v);
}

BaseGrideratorPtr::~BaseGrideratorPtr() { delete ptr; }
ReadGrideratorPtr::~ReadGrideratorPtr() { delete ptr; }
WriteGrideratorPtr::~WriteGrideratorPtr() { delete ptr; }

}  // namespace grid9
