// Helpers shared by the tests: scratch directories, file bytes, captured output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace grid9 {
namespace testing {

// Whether the tests were built with AddressSanitizer or ThreadSanitizer,
// whose shadow memory no address-space limit leaves room for, and whose
// runtime programs built without them cannot load.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name
  std::string File(const std::string& name) const;
  // Names of the entries in the directory, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool Exists(const std::string& path);
std::uint64_t FileSize(const std::string& path);

// Little-endian reads from a byte vector.
std::uint16_t U16At(const std::vector<std::uint8_t>& b, std::size_t off);
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t off);
double F64At(const std::vector<std::uint8_t>& b, std::size_t off);

// Captures what the code under test writes to std::cout while alive.
class CaptureStdout {
 public:
  CaptureStdout();
  ~CaptureStdout();
  std::string Text() const;

 private:
  class Impl;
  Impl* impl_;
};

}  // namespace testing
}  // namespace grid9
