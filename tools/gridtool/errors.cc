/*
 * Failures travel as exceptions carrying their message, and the text helpers build that message
 * before the throw.
 */
#include "errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace gridtool {

void Fail(const std::string& message) { throw Failure{message}; }

void FailUsage(const std::string& message) { throw UsageFailure{message}; }

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  // The first pass measures on a copy, because reading a va_list uses it up. An empty result or a
  // formatting error gives "".
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
    out.assign(buffer.data(), static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace gridtool
