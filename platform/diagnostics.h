// The library's own side of LastError and the diagnostic sink.
#pragma once

namespace grid9 {
namespace detail {

// Sets the calling thread's failure reason (printf-style; cut at 511
// bytes) and returns false, so that a failing step reads
// `return Fail("...")`.
bool Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How many failures the calling thread has recorded: an outer layer compares
// it before and after a step to add a reason only where the step set none.
unsigned FailureCount();

// Sets the reason to "<what>: <the operating system's words for err>" and
// returns false.
bool FailErrno(int err, const char* what);

// Passes one diagnostic line (no newline) to the host's sink.
void Diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A close that runs in a destructor reports its failure here as well as
// through Fail; CloseGrid reads and clears the mark.
void MarkCloseFailed();
bool TakeCloseFailed();

}  // namespace detail
}  // namespace grid9
