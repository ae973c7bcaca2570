#include "platform/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace grid9 {
namespace detail {

namespace {

// Per thread and zero-initialised: nothing runs when the library loads,
// and recording a failure never allocates.
thread_local StatusCode lastCode;
thread_local char lastText[512];

void Record(StatusCode code, const char* text) {
  lastCode = code;
  std::snprintf(lastText, sizeof lastText, "%s", text);
}

// The sink and its context, guarded together (std::mutex is constant-
// initialised, so it needs no code at load). A thread inside its sink call
// holds the lock already: it prints and changes the sink without taking it.
std::mutex sinkLock;
LineSink sinkFunction = WriteLineToStdout;
void* sinkContext = nullptr;
thread_local bool insideSink;

// Holds the sink's lock, unless the calling thread holds it already.
class SinkHold {
 public:
  SinkHold() : taken(!insideSink) {
    if (taken) sinkLock.lock();
  }
  ~SinkHold() {
    if (taken) sinkLock.unlock();
  }
  SinkHold(const SinkHold&) = delete;
  SinkHold& operator=(const SinkHold&) = delete;

 private:
  bool taken;
};

}  // namespace

bool Fail(const Status& status) {
  Record(status.ok() ? StatusCode::kIo : status.code(), status.ok() ? "a step failed" : status.message());
  return false;
}

bool Fail(const Status& status, const char* what) {
  if (status.osError() != 0) return Fail(Status::FromErrno(status.osError(), what));
  return Fail(status.ok() ? StatusCode::kIo : status.code(), "%s: %s", what, status.message());
}

bool Fail(StatusCode code, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Record(code == StatusCode::kOk ? StatusCode::kIo : code, text);
  return false;
}

bool FailErrno(int err, const char* what) { return Fail(Status::FromErrno(err, what)); }

StatusCode LastCode() { return lastCode; }

const char* LastMessage() { return lastText; }

StatusScope::StatusScope() : savedCode(lastCode) {
  std::memcpy(savedText, lastText, sizeof savedText);
  lastCode = StatusCode::kOk;
  lastText[0] = '\0';
}

StatusScope::~StatusScope() {
  if (!failed()) Restore();
}

void StatusScope::Restore() {
  if (restored) return;
  restored = true;
  lastCode = savedCode;
  std::memcpy(lastText, savedText, sizeof lastText);
}

bool StatusScope::failed() const { return !restored && lastCode != StatusCode::kOk; }

void SetLineSink(LineSink sink, void* context) {
  SinkHold hold;
  sinkFunction = sink;
  sinkContext = context;
}

void WriteLineToStdout(const char* line, void*) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Diagnostic(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  SinkHold hold;
  if (sinkFunction == nullptr) return;
  const bool outer = !insideSink;
  insideSink = true;
  sinkFunction(line, sinkContext);
  if (outer) insideSink = false;
}

}  // namespace detail
}  // namespace grid9
