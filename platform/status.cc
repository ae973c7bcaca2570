/*
 * Turns failures into a code with a text, passed up by value. Error formats the message and hands
 * it to the private constructor; FromErrno goes through Error as well, with the code CodeOfErrno
 * picks, and then records the errno. When a failure is left without a text, message() takes one
 * from CodeText.
 */
#include "platform/status.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace grid9 {

// The code is set before the text is copied, so a copy that throws still leaves a failure with its
// right code. Nothing may escape here: an exception leaving a noexcept constructor ends the
// program.
Status::Status(StatusCode code, const char* text) noexcept : code_(code) {
  try {
    message_ = text;
  } catch (...) {
    // Out of memory: message() falls back on the code's own text.
  }
}

Status Status::Error(StatusCode code, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return Status(code, text);
}

Status Status::FromErrno(int err, const char* what) {
  char words[256];
  // The GNU strerror_r returns its text, which may not be the buffer.
  const char* text = strerror_r(err, words, sizeof words);
  // `what` goes in as an argument, not as the format, so a percent sign in it is printed as it
  // stands.
  Status status = Error(CodeOfErrno(err), "%s: %s", what, text);
  status.osError_ = err;
  return status;
}

const char* Status::message() const {
  if (ok()) return "";
  return message_.empty() ? CodeText(code_) : message_.c_str();
}

StatusCode CodeOfErrno(int err) {
  switch (err) {
    case 0: return StatusCode::kIo;  // a failure without an errno is still one
    case ENOENT:
    case ENOTDIR: return StatusCode::kNotFound;
    case EACCES:
    case EPERM: return StatusCode::kAccessDenied;
    case EROFS:
    case ETXTBSY: return StatusCode::kReadOnly;
    // On Linux EAGAIN has the same value, so it ends up here too.
    case EWOULDBLOCK: return StatusCode::kLocked;
    case EISDIR:
    case ENXIO:
    case ENODEV: return StatusCode::kNotRegularFile;
    case EFBIG:
    case EOVERFLOW: return StatusCode::kTooLarge;
    case ENOMEM: return StatusCode::kNoMemory;
    case ENOSPC:
    case EDQUOT: return StatusCode::kNoSpace;
    case EINVAL:
    case ENAMETOOLONG:
    case EBADF: return StatusCode::kInvalidArgument;
    default: return StatusCode::kIo;
  }
}

const char* CodeText(StatusCode code) {
  switch (code) {
    case StatusCode::kOk: return "";
    case StatusCode::kInvalidArgument: return "an argument is not valid";
    case StatusCode::kNotFound: return "the file does not exist";
    case StatusCode::kAccessDenied: return "permission denied";
    case StatusCode::kReadOnly: return "the file or its file system is read-only";
    case StatusCode::kLocked: return "locked by another process";
    case StatusCode::kNotRegularFile: return "not a regular file";
    case StatusCode::kNotAGrid: return "not a grid file";
    case StatusCode::kDamaged: return "the file is damaged";
    case StatusCode::kTooLarge: return "too large";
    case StatusCode::kNoMemory: return "memory ran out";
    case StatusCode::kNoSpace: return "the disk is full";
    case StatusCode::kIo: return "an input or output error";
  }
  // Reached only by a value outside the enumeration, such as an integer cast to StatusCode.
  return "an unknown failure";
}

}  // namespace grid9
