// The cell operations of the library's griderators, once for each way a
// grid holds its cells: 32-bit integers, doubles and the codes of a scaled
// grid, the first two little-endian as in the file (read in place on the
// little-endian hosts the library builds for).
#pragma once

#include <cstdint>
#include <cstring>

#include "grid9/detail/storage_walk.h"
#include "grid9/header.h"

namespace grid9 {

template <StoredCells S>
struct StoredValue {
  static double Get(const char* cell, const ScaledCodes* codes) {
    if (S == kStoredDouble) {
      double d;
      std::memcpy(&d, cell, sizeof d);
      return d;
    }
    const std::int32_t c = *reinterpret_cast<const std::int32_t*>(cell);
    return S == kStoredScaled ? codes->Unscale(c) : static_cast<double>(c);
  }
  static std::int32_t GetInt(const char* cell, const ScaledCodes* codes) {
    if (S == kStoredInt32) return *reinterpret_cast<const std::int32_t*>(cell);
    return detail::TruncateToInt32(Get(cell, codes));
  }
  static void Set(char* cell, double v, const ScaledCodes* codes) {
    if (S == kStoredDouble) {
      std::memcpy(cell, &v, sizeof v);
    } else {
      *reinterpret_cast<std::int32_t*>(cell) = S == kStoredScaled ? codes->Scale(v) : detail::TruncateToInt32(v);
    }
  }
  static void Set(char* cell, std::int32_t v, const ScaledCodes* codes) {
    if (S == kStoredInt32) {
      *reinterpret_cast<std::int32_t*>(cell) = v;
    } else {
      Set(cell, static_cast<double>(v), codes);
    }
  }
};

// A storage walk with the cell operations of S. Writes fail, touching
// nothing, where there is no cell that can be used (LastError says why).
// Reads do the same, unless `Mapped`: the walk of a grid mapped whole reads
// without a test (zeros where there is no cell) and returns whether the
// read was of a cell.
template <StoredCells S, bool Mapped>
class GRID9_EXPORT StoredWalk : public StorageWalk<S == kStoredDouble ? 8 : 4> {
  using Walk = StorageWalk<S == kStoredDouble ? 8 : 4>;

 public:
  using WriteGriderator::GetItem;
  using WriteGriderator::SetItem;

  bool GetItem(double& v) const override {
    if (!Mapped && !this->readable && !this->EnterPendingRow()) return this->Refuse();
    v = StoredValue<S>::Get(this->cell, this->codes);
    return Mapped ? this->readable : true;
  }
  bool GetItem(std::int32_t& v) const override {
    if (!Mapped && !this->readable && !this->EnterPendingRow()) return this->Refuse();
    v = StoredValue<S>::GetInt(this->cell, this->codes);
    return Mapped ? this->readable : true;
  }
  bool SetItem(const double& v) override {
    if (!this->readable && !this->EnterPendingRow()) return this->Refuse();
    StoredValue<S>::Set(this->cell, v, this->codes);
    return true;
  }
  bool SetItem(const std::int32_t& v) override {
    if (!this->readable && !this->EnterPendingRow()) return this->Refuse();
    StoredValue<S>::Set(this->cell, v, this->codes);
    return true;
  }
  CellFormat DataFormat() override { return S == kStoredDouble ? kDoubleCells : kLongCells; }

 protected:
  using Walk::Walk;
};

}  // namespace grid9
