// Value predicates and the iterator that stops only on accepted cells.
#pragma once

#include <cstdint>

#include "grid9/export.h"
#include "grid9/grid.h"
#include "grid9/iterator.h"

namespace grid9 {

class GRID9_EXPORT GridFilter {
 public:
  GridFilter() {}
  virtual ~GridFilter();
  virtual bool operator()(const double& v) = 0;
  virtual bool operator()(const std::int32_t& v) = 0;
};

// Accepts even values; doubles are truncated toward zero first.
class GRID9_EXPORT Evens : public GridFilter {
 public:
  Evens() {}
  ~Evens() override;
  bool operator()(const double& v) override;
  bool operator()(const std::int32_t& v) override;
};

// Walks a grid through an inner griderator, standing only on cells whose
// value the filter accepts.
class GRID9_EXPORT FilterGriderator : public BaseGriderator {
 public:
  FilterGriderator(ReadGrid& grid, GridFilter* filter);
  FilterGriderator(ReadGriderator* it, GridFilter* filter);
  ~FilterGriderator() override;
  void First() override;
  void Next() override;
  bool IsDone() const override;
  bool GetItem(double& v) const override;
  bool GetItem(std::int32_t& v) const override;
  // The cell the walk stands on: the inner griderator's position.
  const GridPosition& CurrentPosition() const override;
  CellFormat DataFormat();

 private:
  void Skip();

  ReadGrideratorPtr inner;
  GridFilter* filter;
};

}  // namespace grid9
