// The griderator over the 64-bit floating-point cells of an uncompressed
// grid. Internal: only MemFileGrid's factories create it.
#pragma once

#include <cstdint>

#include "grid9/memfile.h"
#include "header/byte_order.h"

namespace grid9 {

class MemFileDoubleGriderator final : public StorageWalk<8> {
 public:
  explicit MemFileDoubleGriderator(MemFileGrid& g);
  // Over rect; a rect that leaves the grid gives a griderator that is done
  // at once and whose moves, reads and writes fail.
  MemFileDoubleGriderator(MemFileGrid& g, const GridRect& rect);
  ~MemFileDoubleGriderator() override;

  using WriteGriderator::GetItem;
  using WriteGriderator::SetItem;

  // Reads and writes fail once the walk is done (a read then gives 0 and
  // costs no test; a write touches nothing).
  bool GetItem(double& v) const override {
    v = le::LoadF64(cell);
    return readable;
  }
  bool GetItem(std::int32_t& v) const override {
    v = detail::TruncateToInt32(le::LoadF64(cell));
    return readable;
  }
  ReadGriderator* Clone() override;
  CellFormat DataFormat() override;
  bool SetItem(const double& v) override {
    if (!readable) return Refuse();
    le::StoreF64(cell, v);
    return true;
  }
  bool SetItem(const std::int32_t& v) override {
    if (!readable) return Refuse();
    le::StoreF64(cell, static_cast<double>(v));
    return true;
  }

 private:
  MemFileGrid* grid;
};

}  // namespace grid9
