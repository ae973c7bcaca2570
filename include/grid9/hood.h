// Neighbourhood windows around a cell and the iterator that reads them.
#pragma once

#include <cstdint>

#include "grid9/export.h"
#include "grid9/geometry.h"
#include "grid9/grid.h"
#include "grid9/iterator.h"

namespace grid9 {

// Which cells around a centre make up a window, handed out one at a time.
class GRID9_EXPORT HoodShape {
 public:
  HoodShape() {}
  virtual ~HoodShape();
  virtual void SetCenter(const GridPosition& c);
  // The window cell nearest to p (p itself when it lies in the window).
  virtual GridPosition NearestCell(const GridPosition& p) = 0;
  virtual const GridPosition& FirstPos() = 0;
  virtual const GridPosition& NextPos() = 0;
  virtual bool IsDone() = 0;

 protected:
  GridPosition center;
  GridPosition current;
};

// A (2 × xRadius + 1) × (2 × yRadius + 1) rectangle centred on the centre,
// walked row by row.
class GRID9_EXPORT RectHoodShape : public HoodShape {
 public:
  // Radii beyond this are clamped to it so that window arithmetic never
  // leaves the 32-bit range for centres inside a grid.
  static const std::int32_t kMaxRadius = 65535;

  RectHoodShape(std::int32_t xRadius, std::int32_t yRadius);
  ~RectHoodShape() override;
  void SetCenter(const GridPosition& c) override;
  GridPosition NearestCell(const GridPosition& p) override;
  const GridPosition& FirstPos() override;
  const GridPosition& NextPos() override;
  bool IsDone() override;

 protected:
  std::int32_t xRadius;
  std::int32_t yRadius;
  GridRect window;
};

// Walks a window over a grid; window cells outside the inner griderator's
// extent read as zero.
class GRID9_EXPORT Hood : public BaseGriderator {
 public:
  Hood(ReadGrid& grid, HoodShape& shape);
  Hood(ReadGriderator& it, HoodShape& shape);
  ~Hood() override;
  void First() override;
  void Next() override;
  bool IsDone() const override;
  bool GetItem(double& v) const override;
  bool GetItem(std::int32_t& v) const override;
  virtual void Reposition(const GridPosition& c);

 private:
  void CopyCursor(const GridPosition& c);

  ReadGrideratorPtr inner;
  HoodShape* shape;
  GridRect innerExtent;
  // True when the inner griderator is exactly a MemFileLongGriderator, whose
  // inline operations can then read the window's cells.
  bool memInner;
};

class GRID9_EXPORT HoodPtr {
 public:
  explicit HoodPtr(Hood* h) : hood(h) {}
  HoodPtr(const HoodPtr&) = delete;
  HoodPtr& operator=(const HoodPtr&) = delete;
  ~HoodPtr();
  Hood& operator*() { return *hood; }
  Hood* operator->() { return hood; }

 private:
  Hood* hood;
};

}  // namespace grid9
