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

  // A walk that is done, or has no cells, points at no cell (null), so that
  // reads and writes then fail. The test lies on the row-change path only:
  // stepping past the last row also sets lastX below every column, so that a
  // further Next() never steps the null pointer along a row.
  void First() override {
    position = extent.start;
    lastX = extent.Last().x;
    cell = position.y <= lastY ? Address(position) : nullptr;
  }
  void Next() override {
    if (position.x < lastX) {
      ++position.x;
      ++cell;
    } else {
      position.x = extent.start.x;
      ++position.y;
      if (position.y <= lastY) {
        cell = Address(position);
      } else {
        cell = nullptr;
        lastX = INT32_MIN;
      }
    }
  }
  bool IsDone() const override { return position.y > lastY; }
  bool GetItem(double& v) const override {
    if (cell == nullptr) return false;
    v = le::LoadF64(cell);
    return true;
  }
  bool GetItem(std::int32_t& v) const override {
    if (cell == nullptr) return false;
    v = detail::TruncateToInt32(le::LoadF64(cell));
    return true;
  }
  ReadGriderator* Clone() override;
  bool MoveTo(const GridPosition& pos) override {
    if (!extent.Within(pos)) return false;
    position = pos;
    lastX = extent.Last().x;
    cell = Address(position);
    return true;
  }
  CellFormat DataFormat() override;
  bool SetItem(const double& v) override {
    if (cell == nullptr) return false;
    le::StoreF64(cell, v);
    return true;
  }
  bool SetItem(const std::int32_t& v) override {
    if (cell == nullptr) return false;
    le::StoreF64(cell, static_cast<double>(v));
    return true;
  }

 private:
  double* Address(const GridPosition& p) const {
    return reinterpret_cast<double*>(grid->pData()) + grid->CellOffset(p);
  }

  MemFileGrid* grid;
  double* cell;
  std::int32_t lastX;  // extent's last column, kept for the walk; INT32_MIN once done
  std::int32_t lastY;  // extent's last row (above its start when it has no cells)
};

}  // namespace grid9
