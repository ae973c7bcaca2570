/*
 * Opens grids for reading through a byte source, and supplies that source for virtual paths.
 * OpenReadOnlyGrid picks the source by path, passes it to the library with the cache limit from
 * CacheBytes, and turns failures into GDAL errors. A VsiSource takes the file's size once, at the
 * open, and checks ranges against it before reading.
 */
#include "vsi_source.h"

#include <limits>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include "reason.h"
#include "vsi_output.h"

namespace grid9_gdal {

VsiSource::VsiSource(std::string path, VSILFILE* file, std::uint64_t size)
    : path(std::move(path)), file(file), size(size) {}

VsiSource::~VsiSource() { VSIFCloseL(file); }

VsiSource* VsiSource::Open(const char* path) {
  VSILFILE* file = VSIFOpenL(path, "rb");
  if (file == nullptr) return nullptr;
  if (VSIFSeekL(file, 0, SEEK_END) != 0) {
    VSIFCloseL(file);
    return nullptr;
  }
  const std::uint64_t size = VSIFTellL(file);
  return new VsiSource(path, file, size);
}

bool VsiSource::ReadAt(std::uint64_t offset, void* out, std::size_t n) {
  // InFile subtracts instead of adding offset and n, so an offset near the 64-bit limit cannot
  // wrap round and pass.
  if (!InFile(offset, n)) return false;
  if (n == 0) return true;
  // The seek and the read must stay together: another thread's seek between them would move the
  // shared handle's position.
  std::lock_guard<std::mutex> hold(lock);
  return VSIFSeekL(file, offset, SEEK_SET) == 0 && VSIFReadL(out, 1, n, file) == n;
}

bool VsiSource::ReadRanges(const grid9::ByteRange* ranges, std::size_t count) {
  if (count == 0) return true;
  // GDAL takes the number of ranges as an int.
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  std::vector<void*> outs;
  std::vector<vsi_l_offset> offsets;
  std::vector<size_t> sizes;
  outs.reserve(count);
  offsets.reserve(count);
  sizes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Checked before empty ranges are skipped: in a file of 70000 bytes, offset 70000 with size 0
    // passes, but offset 69999 with size 2 refuses the whole batch before anything is read.
    if (!InFile(ranges[i].offset, ranges[i].size)) return false;
    if (ranges[i].size == 0) continue;
    outs.push_back(ranges[i].out);
    offsets.push_back(ranges[i].offset);
    sizes.push_back(ranges[i].size);
  }
  if (outs.empty()) return true;
  std::lock_guard<std::mutex> hold(lock);
  return VSIFReadMultiRangeL(static_cast<int>(outs.size()), outs.data(), offsets.data(), sizes.data(), file) == 0;
}

std::size_t CacheBytes() {
  const char* text = CPLGetConfigOption("GRID9_CACHE_MB", nullptr);
  if (text == nullptr || text[0] == '\0') return kDefaultCacheBytes;
  char* end = nullptr;
  const double mb = CPLStrtod(text, &end);
  // Written as !(mb >= 0) so that NaN is refused as well. Zero and fractions are accepted: 1.5
  // gives 1572864 bytes. The upper limit keeps the result within 2^40 bytes.
  if (end == text || *end != '\0' || !(mb >= 0) || mb > 1 << 20) {
    CPLError(CE_Warning, CPLE_IllegalArg, "GRID9_CACHE_MB=%s is not a number of MiB; %zu MiB are used", text,
             kDefaultCacheBytes >> 20);
    return kDefaultCacheBytes;
  }
  return static_cast<std::size_t>(mb * (1 << 20));
}

grid9::ReadGrid* OpenReadOnlyGrid(const char* path) {
  grid9::ByteSource* source = nullptr;
  if (IsVirtualPath(path)) source = VsiSource::Open(path);
  else source = grid9::OpenFileSource(path);
  if (source == nullptr) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: cannot be opened for reading", path);
    return nullptr;
  }
  grid9::SourceOpenOptions options;
  options.cacheBytes = CacheBytes();
  grid9::ReadGrid* grid = grid9::OpenGridSource(source, &options);
  if (grid == nullptr) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path,
             LibraryReason("not a readable grid9 file (damaged, or held by another program)"));
  }
  return grid;
}

}  // namespace grid9_gdal
