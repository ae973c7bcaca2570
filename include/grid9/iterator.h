// The griderator interfaces and their owning handles.
#pragma once

#include <cstdint>

#include "grid9/export.h"
#include "grid9/geometry.h"
#include "grid9/header.h"

namespace grid9 {

// A cursor over a sequence of elements. The destructors of the interfaces
// are inline, so that a griderator a host makes on its stack never has its
// address handed to the library: the compiler may then keep its walk in
// registers.
class GRID9_EXPORT SimpleIterator {
 public:
  SimpleIterator() {}
  virtual ~SimpleIterator() {}
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool IsDone() const = 0;
  virtual bool GetItem(double& v) const = 0;
  virtual bool GetItem(std::int32_t& v) const = 0;
};

// A cursor over cells.
class GRID9_EXPORT BaseGriderator : public SimpleIterator {
 public:
  explicit BaseGriderator(GridPosition start = GridPosition(0, 0)) : position(start) {}
  ~BaseGriderator() override {}
  virtual const GridPosition& CurrentPosition() const { return position; }

 protected:
  GridPosition position;
};

// A cursor over the cells of a rectangle, row by row, with random access.
class GRID9_EXPORT ReadGriderator : public BaseGriderator {
 public:
  ~ReadGriderator() override {}
  using BaseGriderator::GetItem;
  // Moves to pos, then reads; false (and nothing read) when pos is outside Extent().
  virtual bool GetItem(const GridPosition& pos, double& v);
  virtual bool GetItem(const GridPosition& pos, std::int32_t& v);
  virtual const GridRect& Extent() const { return extent; }
  // A new griderator over the same source, owned by the caller; null when not offered.
  virtual ReadGriderator* Clone() = 0;
  virtual bool MoveTo(const GridPosition& pos) = 0;
  virtual CellFormat DataFormat() = 0;

 protected:
  explicit ReadGriderator(GridRect rect) : BaseGriderator(rect.Start()), extent(rect) {}
  GridRect extent;
};

// A read griderator that can also store into the current cell.
class GRID9_EXPORT WriteGriderator : public ReadGriderator {
 public:
  ~WriteGriderator() override {}
  using ReadGriderator::GetItem;
  virtual bool SetItem(const double& v) = 0;
  virtual bool SetItem(const std::int32_t& v) = 0;
  // Moves to pos, then writes; false (and nothing written) when pos is outside Extent().
  virtual bool SetItem(const GridPosition& pos, const double& v);
  virtual bool SetItem(const GridPosition& pos, const std::int32_t& v);

 protected:
  explicit WriteGriderator(GridRect rect) : ReadGriderator(rect) {}
};

// Owning handles: each deletes its griderator when it goes out of scope.
class GRID9_EXPORT BaseGrideratorPtr {
 public:
  explicit BaseGrideratorPtr(BaseGriderator* g) : ptr(g) {}
  BaseGrideratorPtr(const BaseGrideratorPtr&) = delete;
  BaseGrideratorPtr& operator=(const BaseGrideratorPtr&) = delete;
  virtual ~BaseGrideratorPtr();
  BaseGriderator* operator->() const { return ptr; }
  BaseGriderator& operator*() const { return *ptr; }

 private:
  BaseGriderator* ptr;
};

class GRID9_EXPORT ReadGrideratorPtr {
 public:
  explicit ReadGrideratorPtr(ReadGriderator* g) : ptr(g) {}
  ReadGrideratorPtr(const ReadGrideratorPtr&) = delete;
  ReadGrideratorPtr& operator=(const ReadGrideratorPtr&) = delete;
  virtual ~ReadGrideratorPtr();
  ReadGriderator* operator->() const { return ptr; }
  ReadGriderator& operator*() const { return *ptr; }

 private:
  ReadGriderator* ptr;
};

class GRID9_EXPORT WriteGrideratorPtr {
 public:
  explicit WriteGrideratorPtr(WriteGriderator* g) : ptr(g) {}
  WriteGrideratorPtr(const WriteGrideratorPtr&) = delete;
  WriteGrideratorPtr& operator=(const WriteGrideratorPtr&) = delete;
  virtual ~WriteGrideratorPtr();
  WriteGriderator* operator->() const { return ptr; }
  WriteGriderator& operator*() const { return *ptr; }

 private:
  WriteGriderator* ptr;
};

}  // namespace grid9
