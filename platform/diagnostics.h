// The calling thread's last failure, and where diagnostic lines go. The
// public API (grid9/errors.h) reads both through grid/last_error.cc.
#pragma once

#include "platform/status.h"

namespace grid9 {
namespace detail {

// Records status as the calling thread's last failure and returns false,
// so that a failing step reads `return Fail(status)`.
bool Fail(const Status& status);
// Records the failure in other words, keeping its code: "<what>: <the
// operating system's words>" for one that came from an errno, else
// "<what>: <its message>". Returns false.
bool Fail(const Status& status, const char* what);
// Records a failure of `code` (printf-style message, cut at 511 bytes) and
// returns false.
bool Fail(StatusCode code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Records "<what>: <the operating system's words for err>", with the code
// of err, and returns false.
bool FailErrno(int err, const char* what);

// The calling thread's last failure: kOk and "" before any.
StatusCode LastCode();
const char* LastMessage();

// A step whose failures its caller wants to see by themselves: the scope
// sets the thread's last failure aside and starts without one. failed()
// tells whether a failure was recorded since. Leaving the scope keeps that
// failure, or, when there was none, puts the earlier one back, so that a
// step that succeeds leaves the thread's last failure as it was.
class StatusScope {
 public:
  StatusScope();
  ~StatusScope();
  StatusScope(const StatusScope&) = delete;
  StatusScope& operator=(const StatusScope&) = delete;

  bool failed() const;
  // Puts the earlier failure back now, whatever the step recorded, and
  // leaves the scope with nothing more to do.
  void Restore();

 private:
  bool restored = false;
  StatusCode savedCode;
  char savedText[512];
};

// Where diagnostic lines go: sink(line, context) for each. The sink and its
// context change together under a lock that every line also takes, so a
// change is safe at any time from any thread: once SetLineSink returns, the
// old sink is no longer called. Lines from several threads come one at a
// time. A sink may change the sink itself, but must not wait on another
// thread that prints diagnostics.
using LineSink = void (*)(const char* line, void* context);
void SetLineSink(LineSink sink, void* context);
// The default sink: the line and a newline on standard output, flushed.
void WriteLineToStdout(const char* line, void* context);

// Passes one diagnostic line (no newline) to the sink; a null sink drops it.
void Diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace detail
}  // namespace grid9
