#include "platform/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <atomic>

#include "grid9/errors.h"

namespace grid9 {

namespace {

// Per thread and zero-initialised: nothing runs when the library loads.
thread_local char reason[512];
thread_local bool closeFailed;
thread_local unsigned failures;

// The sink and its context are swapped together, so a line never reaches
// one sink with the other's context.
struct Sink {
  DiagnosticSink function;
  void* context;
};
constexpr Sink kDefaultSink{WriteDiagnosticToStdout, nullptr};
std::atomic<const Sink*> currentSink{&kDefaultSink};
// Sinks set by hosts: a small ring, so that a line being written to an
// older sink still reads a whole entry.
Sink hostSinks[8];
std::atomic<unsigned> nextHostSink{0};

}  // namespace

const char* LastError() { return reason; }

void WriteDiagnosticToStdout(const char* line, void*) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void SetDiagnosticSink(DiagnosticSink sink, void* context) {
  Sink& slot = hostSinks[nextHostSink.fetch_add(1) % 8];
  slot.function = sink;
  slot.context = context;
  currentSink.store(&slot);
}

namespace detail {

unsigned FailureCount() { return failures; }

bool Fail(const char* format, ...) {
  ++failures;
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  return false;
}

bool FailErrno(int err, const char* what) {
  char words[256];
  // The GNU strerror_r returns its text, which may not be the buffer.
  const char* text = strerror_r(err, words, sizeof words);
  return Fail("%s: %s", what, text);
}

void Diagnostic(const char* format, ...) {
  const Sink* sink = currentSink.load();
  if (sink->function == nullptr) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  sink->function(line, sink->context);
}

void MarkCloseFailed() { closeFailed = true; }

bool TakeCloseFailed() {
  const bool failed = closeFailed;
  closeFailed = false;
  return failed;
}

}  // namespace detail
}  // namespace grid9
