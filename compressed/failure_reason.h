// Failure reasons of the compressed grid that respect the layer below.
#pragma once

#include "platform/diagnostics.h"

namespace grid9 {

// Wraps a step whose failure may come from a layer below. The calling
// thread's last failure is set aside and cleared for the step; Fail records
// the step's own reason only when the layer below gave none (its reason is
// the more specific one). A scope left without Fail or Keep (the step
// succeeded, or its failure was handled) puts the earlier failure back.
class ReasonScope {
 public:
  ReasonScope() = default;
  ~ReasonScope();
  ReasonScope(const ReasonScope&) = delete;
  ReasonScope& operator=(const ReasonScope&) = delete;

  // Records `what` with `code` unless the step recorded a failure. Returns
  // false.
  bool Fail(StatusCode code, const char* what);
  // Keeps whatever failure the step recorded; the earlier one is not restored.
  void Keep() { failed = true; }

 private:
  detail::StatusScope scope;
  bool failed = false;
};

}  // namespace grid9
