// The outcome of a library step: success, or a code and a message naming
// what failed. Steps below the public API return one; the public API keeps
// the last failure of each thread (LastError, LastErrorCode).
#pragma once

#include <string>

namespace grid9 {

// What kind of failure a Status holds. The values are those of the public
// ErrorCode enumeration in grid9/errors.h, which documents each one (a
// check in grid/last_error.cc keeps the two alike).
enum class StatusCode : int {
  kOk = 0,
  kInvalidArgument = 1,
  kNotFound = 2,
  kAccessDenied = 3,
  kReadOnly = 4,
  kLocked = 5,
  kNotRegularFile = 6,
  kNotAGrid = 7,
  kDamaged = 8,
  kTooLarge = 9,
  kNoMemory = 10,
  kNoSpace = 11,
  kIo = 12,
};

class Status {
 public:
  // Success.
  Status() noexcept = default;

  // A failure of `code` with the printf-style message (cut at 511 bytes).
  static Status Error(StatusCode code, const char* format, ...) __attribute__((format(printf, 2, 3)));
  // "<what>: <the operating system's words for err>", its code taken from
  // err (ENOENT is kNotFound, ENOMEM kNoMemory, ENOSPC kNoSpace, ...).
  static Status FromErrno(int err, const char* what);

  bool ok() const { return code_ == StatusCode::kOk; }
  StatusCode code() const { return code_; }
  // The errno the failure came from (FromErrno), 0 for the others.
  int osError() const { return osError_; }
  // The message; for a failure whose text could not be stored (memory ran
  // out), a general text for its code. "" for success.
  const char* message() const;

 private:
  Status(StatusCode code, const char* text) noexcept;

  StatusCode code_ = StatusCode::kOk;
  int osError_ = 0;
  std::string message_;
};

// The code that stands for an errno value.
StatusCode CodeOfErrno(int err);

// A general text for a code ("memory ran out", "the file is damaged").
const char* CodeText(StatusCode code);

}  // namespace grid9
