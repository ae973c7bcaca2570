// Shared pieces of the benchmark program: timing, scratch directory, test
// data and the raw mapped-file baselines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Milliseconds since an arbitrary start (steady clock).
double NowMs();

// Median of the samples; NaN when there are none.
double Median(std::vector<double> samples);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::uint64_t FileSize(const std::string& path);
void RemoveFile(const std::string& path);

// The two kinds of test data.
enum class DataKind { kCategorical, kContinuous };
const char* KindName(DataKind kind);

// Cell (x, y) of the test surface of the given kind:
// categorical: constant 64 × 64 blocks holding one of 16 classes (1 .. 16),
//   as a land-cover map;
// continuous: a smooth surface of a few waves in decimetres (about 4000 ..
//   16000) with up to ±2 m of noise on every cell, as terrain.
std::int32_t CellValue(DataKind kind, std::int32_t x, std::int32_t y);

// The whole grid of cols × rows cells, row by row.
std::vector<std::int32_t> MakeCells(DataKind kind, std::int32_t cols, std::int32_t rows);

// A file mapped whole with plain mmap: the raw baseline the library is
// measured against.
class RawMapping {
 public:
  RawMapping() = default;
  ~RawMapping() { Close(); }
  RawMapping(const RawMapping&) = delete;
  RawMapping& operator=(const RawMapping&) = delete;

  // Creates (truncating) a file of `size` bytes and maps it read-write.
  bool Create(const std::string& path, std::size_t size);
  // Maps an existing file read-only.
  bool OpenRead(const std::string& path);
  void Close();
  // Writes the mapped pages back and syncs the file, as a grid's close does.
  bool Sync();

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  int fd_ = -1;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The baseline computations over plain arrays of cells; the grid9 side of
// each workload computes the same checksums.
std::int64_t SumCells(const std::int32_t* cells, std::size_t n);
// Sum over all cells of the 3 × 3 mean (cells outside the grid count as 0,
// the mean always divides by 9).
double MeanChecksum(const std::int32_t* cells, std::int32_t cols, std::int32_t rows);
// Sum over all positions of the sum of the four arrays.
std::int64_t PileChecksum(const std::int32_t* const* arrays, std::size_t n);

// Keeps a result alive so that the work producing it is not optimised away.
void Consume(std::int64_t v);
void Consume(double v);

}  // namespace bench
