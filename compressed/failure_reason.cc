/*
 * Decides through one flag whether the earlier failure comes back when the scope ends.
 */
#include "compressed/failure_reason.h"

namespace grid9 {

ReasonScope::~ReasonScope() {
  if (!failed) scope.Restore();
}

bool ReasonScope::Fail(StatusCode code, const char* what) {
  // Set before the early return, so a lower layer's reason outlives the destructor too.
  failed = true;
  if (scope.failed()) return false;
  return detail::Fail(code, "%s", what);
}

}  // namespace grid9
