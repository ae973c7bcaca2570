// The library's side of runs: the griderators of its own storage classes
// serve runs from their rows. Internal; never exported.
#pragma once

#include <cstdint>

#include "grid9/iterator.h"

namespace grid9 {
namespace detail {

class RunAccess {
 public:
  virtual ~RunAccess() = default;
  virtual std::int32_t ReadCells(std::int32_t* out, std::int32_t n) = 0;
  virtual std::int32_t ReadCells(double* out, std::int32_t n) = 0;
  virtual std::int32_t WriteCells(const std::int32_t* in, std::int32_t n) = 0;
  virtual std::int32_t WriteCells(const double* in, std::int32_t n) = 0;
};

// The run access of one of the library's own griderators, or null.
inline RunAccess* RunAccessOf(ReadGriderator& cells) { return dynamic_cast<RunAccess*>(&cells); }

}  // namespace detail
}  // namespace grid9
