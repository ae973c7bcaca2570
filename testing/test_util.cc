/*
 * Gives tests scratch directories, whole-file reads and writes, little-endian decoding of the
 * bytes read, and the library's diagnostic lines as text. TempDir and CaptureStdout both tie their
 * effect to their lifetime: the constructor makes the directory or installs the sink, and the
 * destructor undoes it. Paths from TempDir::File are therefore of use only while that object
 * lives.
 */
#include "testing/test_util.h"

#include "grid9/errors.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace grid9 {
namespace testing {

namespace {
// Empties a directory before removing it, since rmdir refuses one that still has entries. Errors
// are ignored, so a path that is already gone does no harm.
void RemoveTree(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d != nullptr) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string child = path + "/" + name;
      struct stat st;
      // lstat does not follow symbolic links, so a link to a directory is unlinked itself and its
      // target is left alone.
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveTree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(d);
  }
  rmdir(path.c_str());
}
}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/grid9-test-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  DIR* d = opendir(path_.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  // readdir gives names in no set order; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// 0 stands for a missing file as well as an empty one; Exists tells them apart.
std::uint64_t FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// The bytes 0x34, 0x12 give 0x1234. Reading past the end throws std::out_of_range, as at() does.
std::uint16_t U16At(const std::vector<std::uint8_t>& b, std::size_t off) {
  return static_cast<std::uint16_t>(b.at(off) | (b.at(off + 1) << 8));
}

std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t off) {
  return static_cast<std::uint32_t>(b.at(off)) | (static_cast<std::uint32_t>(b.at(off + 1)) << 8) |
         (static_cast<std::uint32_t>(b.at(off + 2)) << 16) | (static_cast<std::uint32_t>(b.at(off + 3)) << 24);
}

double F64At(const std::vector<std::uint8_t>& b, std::size_t off) {
  std::uint64_t bits = 0;
  // Goes from the highest byte down, so the byte at off ends up lowest whatever the host's byte
  // order.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | b.at(off + static_cast<std::size_t>(i));
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// The library's diagnostic lines reach its sink, not std::cout: the capture
// installs a sink that collects them, as the default sink would print them.
class CaptureStdout::Impl {
 public:
  std::ostringstream buffer;
  // Static, because the sink is a plain function pointer; self brings back the Impl given at
  // installation.
  static void Collect(const char* line, void* self) { static_cast<Impl*>(self)->buffer << line << '\n'; }
};

CaptureStdout::CaptureStdout() : impl_(new Impl) { SetDiagnosticSink(Impl::Collect, impl_); }

CaptureStdout::~CaptureStdout() {
  // The sink holds a pointer to impl_, so it has to be replaced before the delete.
  SetDiagnosticSink(WriteDiagnosticToStdout, nullptr);
  delete impl_;
}

std::string CaptureStdout::Text() const { return impl_->buffer.str(); }

}  // namespace testing
}  // namespace grid9
