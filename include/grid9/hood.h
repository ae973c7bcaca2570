// Neighbourhood windows around a cell and the iterator that reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grid9/detail/storage_walk.h"
#include "grid9/detail/window_math.h"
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
  virtual void SetCenter(const GridPosition& c) { center = c; }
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
// walked row by row. The walk's operations are inline, so that a hood over
// this exact class walks it without a call per cell.
class GRID9_EXPORT RectHoodShape : public HoodShape {
 public:
  // The largest radius whose window, 2 × radius + 1 cells, still counts in
  // 32 bits; radii beyond it are clamped to it (a window is also cut where it
  // would leave the 32-bit range of positions).
  static const std::int32_t kMaxRadius = 1073741823;

  RectHoodShape(std::int32_t xRadius, std::int32_t yRadius);
  ~RectHoodShape() override;
  void SetCenter(const GridPosition& c) override {
    PlaceWindow(c);
    FirstPos();
  }
  GridPosition NearestCell(const GridPosition& p) override;
  const GridPosition& FirstPos() override {
    current.x = window.start.x;
    current.y = window.start.y;
    return current;
  }
  const GridPosition& NextPos() override {
    if (current.x < detail::AxisLast(window.start.x, window.size.x)) {
      current.IncX(1);
    } else {
      current.x = window.start.x;
      current.IncY(1);  // wraps only past a window at the very top of the range, which is then done
    }
    return current;
  }
  bool IsDone() override {
    return !(detail::WithinAxis(current.x, window.start.x, detail::AxisLast(window.start.x, window.size.x)) &&
             detail::WithinAxis(current.y, window.start.y, detail::AxisLast(window.start.y, window.size.y)));
  }

 protected:
  std::int32_t xRadius;
  std::int32_t yRadius;
  GridRect window;

 private:
  friend class Hood;

  // The centre and the window around it, computed in 64 bits so that no
  // centre can make the window wrap; the cursor is left alone.
  void PlaceWindow(const GridPosition& c) {
    center.x = c.x;
    center.y = c.y;
    const detail::WindowAxis ax = detail::MakeWindowAxis(center.x, xRadius);
    const detail::WindowAxis ay = detail::MakeWindowAxis(center.y, yRadius);
    window.start.x = ax.start;
    window.start.y = ay.start;
    window.size.x = ax.size;
    window.size.y = ay.size;
  }
};

// Walks a window over a grid; window cells outside the inner griderator's
// extent read as zero.
//
// The walk's operations are inline. Over the library's own RectHoodShape and
// a griderator of the library's own over integer cells (plain or run-length),
// both known at construction, a host holding the Hood walks and reads a
// window without a call: the shape's cursor moves as its own operations move
// it, and a cell is read straight from the grid's cells in memory (the
// window's rows decoded first, once, for a run-length grid; the inner
// griderator is the hood's own, so where it stands is never seen). Any other
// shape or griderator, a host's in particular, is driven through its virtual
// operations.
class GRID9_EXPORT Hood : public BaseGriderator {
 public:
  Hood(ReadGrid& grid, HoodShape& shape);
  Hood(ReadGriderator& it, HoodShape& shape);
  ~Hood() override;
  void First() override {
    if (rectShape != nullptr) {
      CopyCursor(rectShape->RectHoodShape::FirstPos());
      if (decodesRows) CheckWindowRows();
    } else {
      FirstThroughShape();
    }
  }
  void Next() override {
    if (rectShape != nullptr) {
      CopyCursor(rectShape->RectHoodShape::NextPos());
    } else {
      NextThroughShape();
    }
  }
  bool IsDone() const override {
    return rectShape != nullptr ? rectShape->RectHoodShape::IsDone() : IsDoneThroughShape();
  }
  bool GetItem(double& v) const override {
    if (cells == nullptr) return GetThroughInner(v);
    v = InInner() ? cells[CellIndex()] : 0.0;
    return true;
  }
  bool GetItem(std::int32_t& v) const override {
    if (cells == nullptr) return GetThroughInner(v);
    v = InInner() ? cells[CellIndex()] : 0;
    return true;
  }
  // Reads the cells of the current window in walk order into out, as a
  // walk from First() with GetItem at every cell would (cells outside the
  // grid read as 0), and returns how many were read: the window's size, or
  // fewer when out holds fewer (capacity) or a cell cannot be read (GetItem
  // false: LastError says why). The hood and its shape then stand where that
  // many Next() calls after First() leave them. Over the library's own shape
  // and integer grids the window's rows are copied at once, clipped only at
  // the grid's edges; over any other shape or griderator the window is
  // walked. A moving-window loop reads each window with one call this way.
  std::int32_t ReadWindow(std::int32_t* out, std::int32_t capacity) {
    // A window of the library's shape inside a plain integer grid, as nearly
    // every window is, is copied right here; everything else out of line.
    if (rectShape != nullptr && cells != nullptr && !decodesRows) {
      const GridRect& w = rectShape->window;
      const std::int64_t lastX = static_cast<std::int64_t>(w.start.x) + w.size.x - 1;
      const std::int64_t lastY = static_cast<std::int64_t>(w.start.y) + w.size.y - 1;
      if (w.size.x > 0 && w.size.y > 0 && w.start.x >= innerExtent.start.x && w.start.y >= innerExtent.start.y &&
          lastX < static_cast<std::int64_t>(innerExtent.start.x) + innerExtent.size.x &&
          lastY < static_cast<std::int64_t>(innerExtent.start.y) + innerExtent.size.y &&
          static_cast<std::int64_t>(w.size.x) * w.size.y <= capacity) {
        const std::int32_t* row = cells + static_cast<std::ptrdiff_t>(w.start.y) * stride + w.start.x;
        std::int32_t* at = out;
        for (std::int32_t r = 0; r < w.size.y; ++r, row += stride, at += w.size.x) {
          for (std::int32_t i = 0; i < w.size.x; ++i) at[i] = row[i];
        }
        // Where a walk over the whole window leaves the shape and the hood.
        rectShape->current.x = w.start.x;
        rectShape->current.y = static_cast<std::int32_t>(lastY + 1);
        position.x = w.start.x;
        position.y = static_cast<std::int32_t>(lastY + 1);
        return static_cast<std::int32_t>(at - out);
      }
    }
    return ReadWindowSlowly(out, capacity);
  }
  std::int32_t ReadWindow(double* out, std::int32_t capacity) { return ReadWindowSlowly(out, capacity); }

  virtual void Reposition(const GridPosition& c) {
    if (rectShape != nullptr) {
      rectShape->PlaceWindow(c);
      rectShape->RectHoodShape::FirstPos();
      if (decodesRows) CheckWindowRows();
    } else {
      shape->SetCenter(c);
    }
  }

 private:
  void Settle(HoodShape& s);
  void FirstThroughShape();
  void NextThroughShape();
  bool IsDoneThroughShape() const;
  bool GetThroughInner(double& v) const;
  bool GetThroughInner(std::int32_t& v) const;
  // Over a grid whose rows are decoded on demand: the window's rows are
  // decoded and read directly when all of them can be read, else the
  // window is read through the inner griderator. Rows found readable are
  // remembered, so a window over them costs two comparisons.
  void CheckWindowRows() {
    const GridRect& w = rectShape->window;
    if (w.start.y < readableFrom || detail::AxisLast(w.start.y, w.size.y) > readableTo) DecodeWindowRows();
  }
  void DecodeWindowRows();
  std::int32_t ReadWindowSlowly(std::int32_t* out, std::int32_t capacity);
  std::int32_t ReadWindowSlowly(double* out, std::int32_t capacity);
  template <typename T>
  std::int32_t CopyWindow(T* out, std::int32_t capacity);
  template <typename T>
  std::int32_t WalkWindow(T* out, std::int32_t capacity);

  // Copies the shape's cursor field by field: a whole-object copy right after
  // the shape stored one field stalls on store forwarding.
  void CopyCursor(const GridPosition& c) {
    position.x = c.x;
    position.y = c.y;
  }
  // The inner extent holds position (one unsigned comparison per axis).
  bool InInner() const {
    return static_cast<std::uint32_t>(position.x) - static_cast<std::uint32_t>(innerExtent.start.x) <
               static_cast<std::uint32_t>(innerExtent.size.x) &&
           static_cast<std::uint32_t>(position.y) - static_cast<std::uint32_t>(innerExtent.start.y) <
               static_cast<std::uint32_t>(innerExtent.size.y);
  }
  std::ptrdiff_t CellIndex() const { return static_cast<std::ptrdiff_t>(position.y) * stride + position.x; }

  ReadGrideratorPtr inner;
  HoodShape* shape;
  GridRect innerExtent;  // fixed once the inner griderator is made
  // Set when the shape is exactly a RectHoodShape (and there is an inner
  // griderator): its inline walk stands in for the virtual one.
  RectHoodShape* rectShape;
  // Set when the inner griderator is one of the library's own over 32-bit
  // integer cells: the grid's cell (0, 0) in memory and its row length.
  // cells is null while the current window must be read through the inner
  // griderator.
  StorageGriderator* storage;
  const std::int32_t* cells;
  const std::int32_t* storedCells;
  std::ptrdiff_t stride;
  bool decodesRows;
  std::int64_t readableFrom;  // rows known decoded and readable
  std::int64_t readableTo;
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
