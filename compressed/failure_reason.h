// Failure reasons of the compressed grid that respect the layer below.
#pragma once

#include <cstdint>

namespace grid9 {

// Wraps a step that calls the platform layer. The calling thread's reason is
// set aside and cleared for the step; Fail sets the step's own reason only
// when the layer below gave none (its reason is the more specific one). A
// scope left without Fail (the step succeeded, or its failure was handled)
// puts the earlier reason back.
class ReasonScope {
 public:
  ReasonScope();
  ~ReasonScope();
  ReasonScope(const ReasonScope&) = delete;
  ReasonScope& operator=(const ReasonScope&) = delete;

  // "<what>: <the OS's words for err>", or `what` alone when err is 0.
  // Returns false.
  bool Fail(std::uint32_t err, const char* what);
  // Keeps whatever reason the step set; the earlier one is not restored.
  void Keep() { failed = true; }

 private:
  char saved[512];
  bool failed = false;
};

}  // namespace grid9
