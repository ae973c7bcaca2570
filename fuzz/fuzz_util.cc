/*
 * Keeps the files of a fuzz run in one scratch directory, compares them with what a target expects
 * and derives repeatable random numbers from the input. The first call that needs the directory
 * makes it, and later calls share its path. The checks read the disk afresh, print what they found
 * and end in Fail. Failures to set up or write a file abort directly, while the readers return
 * what they could get.
 */
#include "fuzz/fuzz_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace grid9 {
namespace fuzz {

namespace {

void RemoveScratch() {
  const std::string& dir = ScratchDir();
  // ScratchEntries returns a finished list, so unlinking does not disturb a directory scan. Only
  // plain entries go: a subdirectory would stay and make rmdir fail.
  for (const std::string& name : ScratchEntries()) ::unlink((dir + "/" + name).c_str());
  ::rmdir(dir.c_str());
}

std::string MakeScratch() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/grid9-fuzz-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return std::string(buf.data());
}

}  // namespace

const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string d = MakeScratch();
    return d;
  }();
  // Registered after dir is constructed: exit runs handlers and destructors in reverse order, so
  // RemoveScratch can still use the path.
  static const bool registered = [] { return std::atexit(RemoveScratch) == 0; }();
  (void)registered;
  return dir;
}

std::string ScratchFile(const std::string& name) { return ScratchDir() + "/" + name; }

void WriteFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  std::size_t done = 0;
  // write may take fewer bytes than asked, so each round continues from done.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      std::perror("write");
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened compares like an empty one.
  if (fd < 0) return bytes;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return bytes;
}

std::vector<std::string> ScratchEntries() {
  std::vector<std::string> names;
  DIR* d = ::opendir(ScratchDir().c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void ExpectScratchHolds(const std::vector<std::string>& names, const char* what) {
  std::vector<std::string> want = names;
  std::sort(want.begin(), want.end());
  const std::vector<std::string> have = ScratchEntries();
  if (have == want) return;
  std::fprintf(stderr, "scratch directory %s holds:", ScratchDir().c_str());
  for (const std::string& n : have) std::fprintf(stderr, " %s", n.c_str());
  std::fprintf(stderr, "\n");
  Fail(what);
}

void ExpectFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size, const char* what) {
  const std::vector<std::uint8_t> have = ReadFileBytes(path);
  // With size 0 memcmp is skipped, as either pointer may then be null.
  if (have.size() == size && (size == 0 || std::memcmp(have.data(), data, size) == 0)) return;
  std::fprintf(stderr, "%s: %zu bytes, expected %zu\n", path.c_str(), have.size(), size);
  Fail(what);
}

void Fail(const char* what) {
  std::fprintf(stderr, "grid9 fuzz check failed: %s\n", what);
  std::fflush(stderr);
  // abort runs no atexit handlers, so the scratch files remain after a failed check.
  std::abort();
}

bool Skipped(const char* id) {
  static const std::string list = [] {
    const char* v = std::getenv("GRID9_FUZZ_SKIP");
    // Commas at both ends let whole names match: "ab,c" becomes ",ab,c,", which contains ",c," but
    // not ",a,".
    return "," + std::string(v != nullptr ? v : "") + ",";
  }();
  return list.find("," + std::string(id) + ",") != std::string::npos;
}

Rng::Rng(const std::uint8_t* data, std::size_t size) : state(0xcbf29ce484222325ull) {
  // FNV-1a over the input.
  for (std::size_t i = 0; i < size; ++i) {
    state ^= data[i];
    state *= 0x100000001b3ull;
  }
}

std::uint64_t Rng::Next() {
  // Only the addition changes state; the mixing below works on a copy.
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::int64_t Rng::Range(std::int64_t lo, std::int64_t hi) {
  const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
  if (span == 0) return static_cast<std::int64_t>(Next());
  // Range(-2, 3) has span 6, so the remainder 0 to 5 gives -2 to 3.
  return lo + static_cast<std::int64_t>(Next() % span);
}

}  // namespace fuzz
}  // namespace grid9
