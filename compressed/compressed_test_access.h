// Test helpers for the compressed grid: a way into its private state and a
// short way to create grids.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compressed/compressed_impl.h"
#include "grid9/compressed.h"
#include "platform/mapped_file.h"

namespace grid9 {

// The tests' view of a compressed grid's private state, through Impl.
class CompressedGridTestAccess {
  using Impl = CompressedMemFileGrid::Impl;

 public:
  // The loaded flag of every chunk of the input index (empty for a created grid).
  static std::vector<bool> Loaded(const CompressedMemFileGrid& g) {
    std::vector<bool> flags;
    if (Impl::Of(g) == nullptr) return flags;
    for (std::uint8_t loaded : Impl::Of(g)->chunkLoaded) flags.push_back(loaded != 0);
    return flags;
  }
  static std::uint16_t InputChunks(const CompressedMemFileGrid& g) { return Impl::Of(g)->inputChunks; }
  static std::uint16_t InputRowsPerChunk(const CompressedMemFileGrid& g) { return Impl::Of(g)->inputRowsPerChunk; }
  static void LoadRow(CompressedMemFileGrid& g, std::int32_t row) { Impl::LoadRow(g, row); }
  static std::int64_t SizeofRawData(const CompressedMemFileGrid& g) { return Impl::SizeofRawData(g); }
  static std::int64_t CellOffset(const CompressedMemFileGrid& g, const GridPosition& p) {
    return Impl::CellOffset(g, p);
  }
  static std::string CachePath(const CompressedMemFileGrid& g) { return Impl::Of(g)->cachePath; }
  static bool HasOutputFile(const CompressedMemFileGrid& g) { return Impl::Of(g)->outputFile != kInvalidFile; }
  // The early encoder's chunks taken, -1 when there is none; and whether
  // its thread has ended.
  static int EarlyChunksTaken(CompressedMemFileGrid& g) {
    Impl& m = *Impl::Of(g);
    std::lock_guard<std::mutex> hold(m.bandsLock);
    return m.earlyEncoder != nullptr ? m.earlyEncoder->Taken() : -1;
  }
  static bool EarlyEncoderEnded(CompressedMemFileGrid& g) {
    Impl& m = *Impl::Of(g);
    std::lock_guard<std::mutex> hold(m.bandsLock);
    return m.earlyEncoder == nullptr || m.earlyEncoder->Ended();
  }
};

namespace testing {

inline RGBQUAD BlackColor() {
  RGBQUAD c;
  c.rgbBlue = c.rgbGreen = c.rgbRed = c.rgbReserved = 0;
  return c;
}

// A new compressed grid with CellFormat 1 and an empty colour ramp.
inline std::unique_ptr<CompressedMemFileGrid> CreateCompressed(const std::string& path, GridPosition size,
                                                               CellCompression compression = kRunLength,
                                                               GridClass gridClass = kContinuous,
                                                               double minVal = 0.0, double maxVal = 0.0,
                                                               CellFormat format = kLongCells) {
  return std::unique_ptr<CompressedMemFileGrid>(new CompressedMemFileGrid(
      path.c_str(), size, minVal, maxVal, format, gridClass, "", 0.0, 0.0, 1.0, 1.0, nullptr, 1, BlackColor(),
      compression));
}

// Creates a grid of `size` and writes values[y * cols + x] into its cells.
inline void WriteCompressedFile(const std::string& path, GridPosition size, const std::vector<std::int32_t>& values,
                                CellCompression compression = kRunLength) {
  std::unique_ptr<CompressedMemFileGrid> grid = CreateCompressed(path, size, compression);
  std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator());
  std::size_t i = 0;
  for (it->First(); !it->IsDone(); it->Next()) it->SetItem(values[i++]);
}

}  // namespace testing
}  // namespace grid9
