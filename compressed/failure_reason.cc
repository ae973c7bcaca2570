#include "compressed/failure_reason.h"

#include <cstdio>
#include <cstring>

#include "grid9/errors.h"
#include "platform/diagnostics.h"

namespace grid9 {

ReasonScope::ReasonScope() {
  std::snprintf(saved, sizeof saved, "%s", LastError());
  detail::Fail("%s", "");
}

ReasonScope::~ReasonScope() {
  if (!failed) detail::Fail("%s", saved);
}

bool ReasonScope::Fail(std::uint32_t err, const char* what) {
  failed = true;
  if (LastError()[0] != '\0') return false;
  if (err != 0) return detail::FailErrno(static_cast<int>(err), what);
  return detail::Fail("%s", what);
}

}  // namespace grid9
