/*
 * Generates repeatable test cells, maps plain files as the raw baseline and computes reference
 * checksums over int arrays. CellValue depends on nothing but its arguments, so a grid built whole
 * by MakeCells and one filled strip by strip by another caller hold the same cells. A RawMapping
 * is filled by Create or OpenRead, may then be synced, and ends in Close; a failure on the way
 * leaves it closed again. Results given to Consume reach volatile sinks.
 */
#include "bench_util.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>

namespace bench {

double NowMs() {
  using Clock = std::chrono::steady_clock;
  // The double representation keeps fractions, so two readings 250 microseconds apart differ by
  // 0.25.
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> samples) {
  // With n = 0 the even branch below would index samples[n / 2 - 1], which wraps.
  if (samples.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  // The samples 1, 2, 9 give samples[1] = 2; 1, 2, 4, 9 give (2 + 4) / 2 = 3.
  return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
}

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR means /tmp. Trailing slashes are then dropped, but a lone "/" stays.
  std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/grid9-bench-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy. If it fails,
  // path_ stays empty, which ok() reports.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  // The error_code overload reports a failed removal instead of throwing; an exception leaving a
  // destructor would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A result of 0 means either an empty file or one that could not be examined.
std::uint64_t FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

const char* KindName(DataKind kind) { return kind == DataKind::kCategorical ? "categorical" : "continuous"; }

namespace {

std::uint32_t Hash(std::uint32_t x, std::uint32_t y) {
  // Unsigned arithmetic wraps by definition. Without the offset on y, (0, 0) would stay 0 through
  // all the mixing steps.
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

}  // namespace

std::int32_t CellValue(DataKind kind, std::int32_t x, std::int32_t y) {
  if (kind == DataKind::kCategorical) {
    // The shift divides by 64: x = 63 gives block 0 and x = 64 gives block 1, so a whole block
    // hashes alike. The remainder 0 .. 15 becomes class 1 .. 16.
    return 1 + static_cast<std::int32_t>(Hash(static_cast<std::uint32_t>(x) >> 6, static_cast<std::uint32_t>(y) >> 6) % 16);
  }
  const double fx = x;
  const double fy = y;
  // The amplitudes add up to 5800, so the surface stays within 4200 .. 15800 and the cast below
  // drops only a fraction of a positive number.
  const double surface = 10000.0 + 4000.0 * std::sin(fx / 700.0) * std::cos(fy / 900.0) +
                         1500.0 * std::sin((fx + 2.0 * fy) / 330.0) + 300.0 * std::cos((3.0 * fx - fy) / 95.0);
  // The remainder is 0 .. 40, so the noise is -20 .. 20.
  const std::int32_t noise = static_cast<std::int32_t>(Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) % 41) - 20;
  return static_cast<std::int32_t>(surface) + noise;
}

std::vector<std::int32_t> MakeCells(DataKind kind, std::int32_t cols, std::int32_t rows) {
  // Both factors are widened first: 50000 × 50000 cells would overflow 32 bits.
  std::vector<std::int32_t> cells(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
  std::size_t i = 0;
  for (std::int32_t y = 0; y < rows; ++y) {
    for (std::int32_t x = 0; x < cols; ++x) cells[i++] = CellValue(kind, x, y);
  }
  return cells;
}

bool RawMapping::Create(const std::string& path, std::size_t size) {
  // Releases an earlier mapping, so that one object can be reused without leaking it.
  Close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  // Cut to nothing, then sized: the same steps as a new grid file.
  if (::ftruncate(fd_, 0) != 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    Close();
    return false;
  }
  // MAP_SHARED carries writes through to the file. A size of 0 cannot be mapped and ends in the
  // failure branch.
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) {
    Close();
    return false;
  }
  data_ = static_cast<char*>(p);
  size_ = size;
  return true;
}

bool RawMapping::OpenRead(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st;
  // An empty file is refused here, since mmap rejects a zero length.
  if (::fstat(fd_, &st) != 0 || st.st_size <= 0) {
    Close();
    return false;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) {
    Close();
    return false;
  }
  data_ = static_cast<char*>(p);
  size_ = size;
  return true;
}

bool RawMapping::Sync() {
  if (data_ == nullptr) return false;
  // The mapped pages go first, then the file itself; fsync is skipped when msync fails.
  return ::msync(data_, size_, MS_SYNC) == 0 && ::fsync(fd_) == 0;
}

void RawMapping::Close() {
  // Unmapping needs the old data_ and size_, so they are reset afterwards. The reset values make a
  // second Close do nothing.
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::int64_t SumCells(const std::int32_t* cells, std::size_t n) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += cells[i];
  return sum;
}

// The window is clipped at the edges but the divisor stays 9. In a 2 × 2 grid of ones each window
// covers all 4 cells, so the total is 4 × 4/9 = 16/9.
double MeanChecksum(const std::int32_t* cells, std::int32_t cols, std::int32_t rows) {
  double total = 0.0;
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::int32_t y0 = y > 0 ? y - 1 : 0;
    const std::int32_t y1 = y + 1 < rows ? y + 1 : rows - 1;
    for (std::int32_t x = 0; x < cols; ++x) {
      const std::int32_t x0 = x > 0 ? x - 1 : 0;
      const std::int32_t x1 = x + 1 < cols ? x + 1 : cols - 1;
      std::int64_t s = 0;
      for (std::int32_t yy = y0; yy <= y1; ++yy) {
        const std::int32_t* row = cells + static_cast<std::size_t>(yy) * static_cast<std::size_t>(cols);
        for (std::int32_t xx = x0; xx <= x1; ++xx) s += row[xx];
      }
      total += static_cast<double>(s) / 9.0;
    }
  }
  return total;
}

// Needs exactly four arrays of at least n cells. The four cells are added in 32 bits before
// widening, so their sum at one position must fit; CellValue's results, below 16000, stay far
// under that.
std::int64_t PileChecksum(const std::int32_t* const* arrays, std::size_t n) {
  const std::int32_t* a = arrays[0];
  const std::int32_t* b = arrays[1];
  const std::int32_t* c = arrays[2];
  const std::int32_t* d = arrays[3];
  std::int64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += a[i] + b[i] + c[i] + d[i];
  return total;
}

namespace {
volatile std::int64_t sinkInt = 0;
volatile double sinkDouble = 0.0;
}  // namespace

void Consume(std::int64_t v) { sinkInt = sinkInt + v; }
void Consume(double v) { sinkDouble = sinkDouble + v; }

}  // namespace bench
