// ForEachRowBand: a call after a failed one, calls made inside a band and
// calls from several threads at once each do all their bands, once each.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel.h"

namespace gridtool_test {
namespace {

using gridtool::ForEachRowBand;

// Runs one call and returns how many times each row was covered.
std::vector<int> Cover(std::int32_t rows, int threads, std::int32_t minRows) {
  std::vector<std::atomic<int>> seen(static_cast<std::size_t>(rows));
  ForEachRowBand(rows, threads, minRows, [&](std::int32_t first, std::int32_t last) {
    for (std::int32_t y = first; y < last; ++y) ++seen[static_cast<std::size_t>(y)];
  });
  std::vector<int> counts;
  for (auto& s : seen) counts.push_back(s.load());
  return counts;
}

TEST(RowBandPool, EveryRowOnceWhateverTheThreadsAndAfterAFailure) {
  struct Case {
    std::int32_t rows;
    int threads;
    std::int32_t minRows;
  };
  const Case cases[] = {{1, 16, 8}, {7, 3, 1}, {100, 16, 8}, {1000, 3, 64}, {5713, 16, 8}, {64, 64, 1}};
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.threads << " threads, round " << round);
      EXPECT_EQ(Cover(c.rows, c.threads, c.minRows), std::vector<int>(static_cast<std::size_t>(c.rows), 1));
    }
    // A failing call between the rounds: its failure comes back, and the
    // workers it leaves serve the next calls whole.
    std::atomic<int> begun{0};
    EXPECT_THROW(ForEachRowBand(160, 16, 10,
                                [&](std::int32_t first, std::int32_t) {
                                  ++begun;
                                  if (first >= 50) throw std::runtime_error("band failed");
                                }),
                 std::runtime_error);
    EXPECT_GE(begun.load(), 1);
  }
}

TEST(RowBandPool, CallsInsideABandAndFromSeveralThreadsFinish) {
  std::atomic<std::int64_t> cells{0};
  auto nested = [&] {
    ForEachRowBand(64, 16, 1, [&](std::int32_t first, std::int32_t last) {
      ForEachRowBand(100, 8, 4, [&](std::int32_t a, std::int32_t b) { cells += (last - first) * (b - a); });
    });
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) callers.emplace_back(nested);
  nested();
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(cells.load(), 4 * 64 * 100);
}

}  // namespace
}  // namespace gridtool_test
