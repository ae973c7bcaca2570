// Grids opened read-only through a byte-range source, so that reading writes
// no file anywhere and any path GDAL can read (/vsimem/, /vsizip/,
// /vsicurl/, /vsis3/, ...) opens.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <cpl_vsi.h>

#include <grid9/grid9.h>
#include <grid9/source.h>

namespace grid9_gdal {

// The bytes of a file opened through GDAL's VSI layer. Several ranges go to
// VSIFReadMultiRangeL, which /vsicurl/ and the object stores turn into few
// requests. Safe to call from several threads: reads are serialised.
class VsiSource final : public grid9::ByteSource {
 public:
  // Null when path cannot be opened for reading.
  static VsiSource* Open(const char* path);
  ~VsiSource() override;

  std::uint64_t Size() override { return size; }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) override;
  bool ReadRanges(const grid9::ByteRange* ranges, std::size_t count) override;
  const char* Name() const override { return path.c_str(); }

 private:
  VsiSource(std::string path, VSILFILE* file, std::uint64_t size);
  bool InFile(std::uint64_t offset, std::size_t n) const { return offset <= size && n <= size - offset; }

  const std::string path;
  VSILFILE* const file;
  const std::uint64_t size;
  std::mutex lock;
};

// How much memory of decoded cells an open grid keeps: 8 MiB, or the config
// option GRID9_CACHE_MB. GDAL's own block cache keeps the blocks it was
// given, so the grid's cache needs little more than the chunks being read.
constexpr std::size_t kDefaultCacheBytes = std::size_t{8} << 20;
std::size_t CacheBytes();

// The grid at path for reading: local paths through the library's file
// source, virtual ones through a VsiSource; compressed cells decode into the
// library's bounded memory cache of CacheBytes(). Null, with a GDAL error, when it fails.
grid9::ReadGrid* OpenReadOnlyGrid(const char* path);

}  // namespace grid9_gdal
