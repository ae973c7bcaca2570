// Value predicates and the filtered walk over a grid.
#include "grid9/filter.h"

#include <cmath>
#include <cstdint>

namespace grid9 {

GridFilter::~GridFilter() = default;

Evens::~Evens() = default;

bool Evens::operator()(const std::int32_t& v) { return v % 2 == 0; }

// Truncated toward zero, then tested for evenness. Values beyond the 32-bit
// range are tested on their own truncated value (so 3000000001.0 is odd)
// rather than on a saturated one; NaN and infinities are not even.
bool Evens::operator()(const double& v) {
  if (!std::isfinite(v)) return false;
  if (v > -2147483649.0 && v < 2147483648.0) {
    const std::int32_t i = static_cast<std::int32_t>(v);
    return (*this)(i);
  }
  return std::fmod(std::trunc(v), 2.0) == 0.0;
}

FilterGriderator::FilterGriderator(ReadGrid& grid, GridFilter* f)
    : BaseGriderator(GridPosition(0, 0)), inner(grid.GetReadIterator()), filter(f) {}

FilterGriderator::FilterGriderator(ReadGriderator* it, GridFilter* f)
    : BaseGriderator(GridPosition(0, 0)), inner(it != nullptr ? it->Clone() : nullptr), filter(f) {}

FilterGriderator::~FilterGriderator() = default;

// Without an inner griderator (the source gave none) the walk is empty.
void FilterGriderator::First() {
  if (inner.operator->() == nullptr) return;
  inner->First();
  Skip();
}

void FilterGriderator::Next() {
  if (inner.operator->() == nullptr || inner->IsDone()) return;
  inner->Next();
  Skip();
}

bool FilterGriderator::IsDone() const { return inner.operator->() == nullptr || inner->IsDone(); }

bool FilterGriderator::GetItem(double& v) const {
  if (inner.operator->() == nullptr) return false;
  return inner->GetItem(v);
}

bool FilterGriderator::GetItem(std::int32_t& v) const {
  if (inner.operator->() == nullptr) return false;
  return inner->GetItem(v);
}

const GridPosition& FilterGriderator::CurrentPosition() const {
  if (inner.operator->() == nullptr) return position;
  return inner->CurrentPosition();
}

CellFormat FilterGriderator::DataFormat() {
  if (inner.operator->() == nullptr) return kLongCells;
  return inner->DataFormat();
}

// Advances the inner griderator to the first cell at or after its position
// whose value the filter accepts. A null filter accepts every cell. The
// format is asked afresh each time, and selects the test: integer cells
// take the integer test, all others the floating-point one.
void FilterGriderator::Skip() {
  if (filter == nullptr) return;
  const bool integerCells = inner->DataFormat() == kLongCells;
  while (!inner->IsDone()) {
    bool accepted = false;
    if (integerCells) {
      std::int32_t v = 0;
      accepted = inner->GetItem(v) && (*filter)(v);
    } else {
      double v = 0.0;
      accepted = inner->GetItem(v) && (*filter)(v);
    }
    if (accepted) return;
    inner->Next();
  }
}

}  // namespace grid9
