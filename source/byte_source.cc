// The byte source's default operations and the local file source.
#include "grid9/source.h"

#include <new>
#include <string>

#include "platform/diagnostics.h"
#include "platform/file_read.h"

namespace grid9 {

ByteSource::~ByteSource() = default;

// Reads the ranges in order, one ReadAt each, and stops at the first that fails: those before it
// are already filled, those after it untouched. No ranges at all count as success.
bool ByteSource::ReadRanges(const ByteRange* ranges, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!ReadAt(ranges[i].offset, ranges[i].out, ranges[i].size)) return false;
  }
  return true;
}

namespace {

// A local file read with pread, locked shared while the source lives.
class FileSource final : public ByteSource {
 public:
  FileSource(std::string p, FileHandle f, std::uint64_t n) : path(std::move(p)), file(f), length(n) {}
  ~FileSource() override { CloseFile(&file); }
  // The length found at the open; a file that grows or shrinks later does not change it.
  std::uint64_t Size() override { return length; }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) override {
    Status read = ReadFileAt(file, offset, out, n, path.c_str());
    return read.ok() || detail::Fail(read);
  }
  const char* Name() const override { return path.c_str(); }

 private:
  std::string path;
  FileHandle file;
  std::uint64_t length;
};

}  // namespace

ByteSource* OpenFileSource(const char* path) {
  if (path == nullptr || *path == '\0') {
    detail::Fail(StatusCode::kInvalidArgument, "the path is missing");
    return nullptr;
  }
  FileHandle file = kInvalidFile;
  std::uint64_t length = 0;
  Status opened = OpenFileForReading(path, &file, &length);
  if (!opened.ok()) {
    detail::Fail(opened);
    return nullptr;
  }
  try {
    return new FileSource(path, file, length);
  } catch (const std::bad_alloc&) {
    // Both the new object and the copy of the path into a string can throw, and either way no
    // FileSource exists yet whose destructor would close the file. Once constructed, the source
    // owns the handle.
    CloseFile(&file);
    detail::Fail(StatusCode::kNoMemory, "out of memory opening %s", path);
    return nullptr;
  }
}

}  // namespace grid9
