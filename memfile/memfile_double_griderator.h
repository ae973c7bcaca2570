// The griderator over the 64-bit floating-point cells of an uncompressed
// grid. Internal: only MemFileGrid's factories create it.
#pragma once

#include <cstdint>

#include "grid9/memfile.h"
#include "header/byte_order.h"

namespace grid9 {

class MemFileDoubleGriderator final : public WriteGriderator {
 public:
  explicit MemFileDoubleGriderator(MemFileGrid& g);
  // Over rect; a rect that leaves the grid gives a griderator that is done
  // at once and whose moves, reads and writes fail.
  MemFileDoubleGriderator(MemFileGrid& g, const GridRect& rect);
  ~MemFileDoubleGriderator() override;

  using WriteGriderator::GetItem;
  using WriteGriderator::SetItem;

  void First() override {
    position = extent.start;
    cell = Address(position);
  }
  void Next() override {
    if (position.x < lastX) {
      ++position.x;
      ++cell;
    } else {
      position.x = extent.start.x;
      ++position.y;
      cell = Address(position);
    }
  }
  bool IsDone() const override { return position.y > lastY; }
  bool GetItem(double& v) const override {
    v = le::LoadF64(cell);
    return true;
  }
  bool GetItem(std::int32_t& v) const override {
    v = detail::TruncateToInt32(le::LoadF64(cell));
    return true;
  }
  ReadGriderator* Clone() override;
  bool MoveTo(const GridPosition& pos) override {
    if (!extent.Within(pos)) return false;
    position = pos;
    cell = Address(position);
    return true;
  }
  CellFormat DataFormat() override;
  bool SetItem(const double& v) override {
    le::StoreF64(cell, v);
    return true;
  }
  bool SetItem(const std::int32_t& v) override {
    le::StoreF64(cell, static_cast<double>(v));
    return true;
  }

 private:
  double* Address(const GridPosition& p) const {
    return reinterpret_cast<double*>(grid->pData()) + grid->CellOffset(p);
  }

  MemFileGrid* grid;
  double* cell;
  std::int32_t lastX;  // extent's last column, kept for the walk
  std::int32_t lastY;  // extent's last row (above its start when it has no cells)
};

}  // namespace grid9
