// A process killed while it closes a created compressed grid: the target is
// either still the old file, byte for byte, or the complete new grid. It is
// never missing, empty or partly written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using Clock = std::chrono::steady_clock;

// Large enough that closing (encoding a million cells, writing and syncing
// the output, renaming it) takes some milliseconds.
constexpr std::int32_t kSide = 1000;
const RGBQUAD kBlack = {0, 0, 0, 0};

// Runs of 16 equal cells, and a literal at the start of each row.
std::int32_t NewCell(std::int32_t x, std::int32_t y) { return x == 0 ? -y : x / 16 + 1000 * (y / 8); }

bool IsTemporary(const std::string& name) { return name.rfind("dcm", 0) == 0 || name.rfind("rvx", 0) == 0; }

// In the child: creates the grid over `path`, writes every cell, tells the
// parent that closing starts, and closes. Never returns.
[[noreturn]] void CreateAndClose(const std::string& path, int ready) {
  std::unique_ptr<WriteGrid> grid(CreateGridFile(path.c_str(), GridPosition(kSide, kSide), -2000.0, 200000.0,
                                                 kLongCells, kRunLength, kContinuous, "", 0.0, 0.0, 1.0, 1.0,
                                                 nullptr, 1, kBlack));
  if (grid == nullptr) _exit(3);
  {
    WriteGrideratorPtr cells(grid->GetWriteIterator());
    if (cells.operator->() == nullptr) _exit(4);
    for (cells->First(); !cells->IsDone(); cells->Next()) {
      const GridPosition& p = cells->CurrentPosition();
      cells->SetItem(NewCell(p.x, p.y));
    }
  }
  const char byte = 1;
  if (write(ready, &byte, 1) != 1) _exit(5);
  const Clock::time_point start = Clock::now();
  grid.reset();
  // How long closing took, for the parent to spread its kills over.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (write(ready, &seconds, sizeof seconds) != sizeof seconds) _exit(6);
  _exit(0);
}

struct Closing {
  bool exited = false;        // the child finished before the kill (status 0)
  double closeSeconds = 0.0;  // how long its closing took, when it finished
};

// Forks a child that creates and closes the grid, kills it `delay` after it
// starts closing (never, when delay is negative), and waits for it.
Closing CreateAndKill(const std::string& path, double delay) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    CreateAndClose(path, fds[1]);
  }
  close(fds[1]);
  Closing run;
  char byte = 0;
  const bool started = read(fds[0], &byte, 1) == 1;
  if (started && delay >= 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The child is gone: the pipe holds its closing time, or nothing.
  const bool timed = read(fds[0], &run.closeSeconds, sizeof run.closeSeconds) == sizeof run.closeSeconds;
  close(fds[0]);
  EXPECT_TRUE(started) << "the child failed before closing, status " << status;
  run.exited = timed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (delay < 0) {
    EXPECT_TRUE(run.exited) << "status " << status;
  }
  return run;
}

// Reads the whole grid at path; true when it holds exactly the new cells.
bool HoldsNewCells(const std::string& path) {
  std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
  if (grid == nullptr || grid->Size() != GridPosition(kSide, kSide)) return false;
  ReadGrideratorPtr cells(grid->GetReadIterator());
  std::int64_t n = 0;
  for (cells->First(); !cells->IsDone(); cells->Next(), ++n) {
    std::int32_t v = 0;
    const GridPosition& p = cells->CurrentPosition();
    if (!cells->GetItem(v) || v != NewCell(p.x, p.y)) return false;
  }
  return n == static_cast<std::int64_t>(kSide) * kSide;
}

TEST(CloseCrashTest, KilledWhileClosingLeavesTheOldOrTheNewGrid) {
  testing::TempDir dir;
  const std::string path = dir.File("target.grid9");

  // The old target: a small compressed grid.
  {
    std::unique_ptr<WriteGrid> old(CreateGridFile(path.c_str(), GridPosition(10, 10), 0.0, 5.0, kLongCells,
                                                  kRunLength, kContinuous, "old", 0.0, 0.0, 1.0, 1.0, nullptr, 1,
                                                  kBlack));
    ASSERT_NE(old, nullptr);
    WriteGrideratorPtr cells(old->GetWriteIterator());
    for (cells->First(); !cells->IsDone(); cells->Next()) cells->SetItem(std::int32_t(5));
  }
  const std::vector<std::uint8_t> oldBytes = testing::ReadBytes(path);

  // A run that is not killed gives the new grid, and the length of closing.
  const Closing full = CreateAndKill(path, -1);
  ASSERT_TRUE(HoldsNewCells(path));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"target.grid9"});
  const std::vector<std::uint8_t> newBytes = testing::ReadBytes(path);
  ASSERT_NE(newBytes, oldBytes);

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Kills spread over the closing and a little past it; closing may take
  // longer on a busy machine than it did once, so the span grows with the
  // longest closing seen.
  double span = 1.5 * full.closeSeconds;

  int unchanged = 0;
  int replaced = 0;
  int strays = 0;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 40; ++i) {
    // Bounded in time: runs are slower under the sanitizers.
    if (i >= 10 && Clock::now() - start > std::chrono::seconds(8)) break;
    testing::WriteBytes(path, oldBytes);
    const double delay = i == 0 ? 0.0 : std::uniform_real_distribution<double>(0.0, span)(random);
    const Closing run = CreateAndKill(path, delay);
    if (run.exited) span = std::max(span, 1.5 * run.closeSeconds);

    const std::vector<std::uint8_t> now = testing::ReadBytes(path);
    if (now == oldBytes) {
      ++unchanged;
    } else {
      ASSERT_EQ(now, newBytes) << "after a kill " << delay * 1000 << " ms into closing, the target is neither "
                               << "the old file nor the new grid (" << now.size() << " bytes)";
      ++replaced;
    }
    // A killed process cannot remove its temporary files; one that was not
    // killed leaves none.
    for (const std::string& name : dir.Entries()) {
      if (name == "target.grid9") continue;
      ASSERT_TRUE(IsTemporary(name)) << name;
      ASSERT_FALSE(run.exited) << "a grid that closed normally left " << name;
      ++strays;
      std::remove(dir.File(name).c_str());
    }
  }
  // The kill right at the start of closing finds the old file.
  EXPECT_GE(unchanged, 1);
  std::printf("closing took %.1f ms; %d kills left the old file, %d the new grid; %d stray temporary files\n",
              full.closeSeconds * 1000, unchanged, replaced, strays);
}

}  // namespace
}  // namespace grid9
