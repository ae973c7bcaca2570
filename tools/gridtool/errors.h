// How a command reports failure: the top level prints "gridtool: <message>"
// and exits with 1 (a failure) or 2 (a usage error).
#pragma once

#include <string>

namespace gridtool {

struct Failure {
  std::string message;
};

struct UsageFailure {
  std::string message;
};

[[noreturn]] void Fail(const std::string& message);
[[noreturn]] void FailUsage(const std::string& message);

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The text of errno (strerror).
std::string ErrnoText(int error);

}  // namespace gridtool
