// Exact-type tests for fast paths over the library's own final classes.
#pragma once

#include <typeinfo>

namespace grid9 {
namespace detail {

// True when the object is of class T itself, not of a class derived from it:
// only then may T's own (inline) operations stand in for its virtual ones.
template <typename T, typename Base>
bool IsExactly(const Base& object) {
  return typeid(object) == typeid(T);
}

}  // namespace detail
}  // namespace grid9
