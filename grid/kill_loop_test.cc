// Processes killed at random moments while they create, write and close a
// grid, of every storage kind, over an existing target and over none: the
// target is always the complete old file or the complete new one (or, with
// no old target, still absent); never empty, partial or a mix.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kSide = 400;
const RGBQUAD kBlack = {0, 0, 0, 0};

struct Kind {
  const char* name;
  CellFormat format;
  CellCompression compression;
  bool oldTarget;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

// Makes runs of eight equal cells and rows that repeat four times, except that column 0 adds y to
// keep rows apart: (17,6) gives 2 + 100 = 102 and (0,6) gives 106. The largest, 10299 at (0,399),
// fits the declared range of 0 to 100000.
std::int32_t NewCell(std::int32_t x, std::int32_t y) { return x / 8 + 100 * (y / 4) + (x == 0 ? y : 0); }

// rfind from position 0 can only match at the start, so this is a prefix test.
bool IsTemporary(const std::string& name) { return name.rfind("dcm", 0) == 0 || name.rfind("rvx", 0) == 0; }

// In the child: tells the parent it runs, then creates, writes and closes.
[[noreturn]] void CreateWriteClose(const Kind& kind, const std::string& path, int ready) {
  const char byte = 1;
  // The byte lets the parent start its clock once the child runs, so the time fork takes is not
  // part of the delay.
  if (write(ready, &byte, 1) != 1) _exit(5);
  WriteGrid* grid = CreateGridFile(path.c_str(), GridPosition(kSide, kSide), 0.0, 100000.0, kind.format,
                                   kind.compression, kContinuous, "new", 0.0, 0.0, 1.0, 1.0, nullptr, 1, kBlack);
  if (grid == nullptr) _exit(3);
  {
    // The block destroys the iterator before the grid is closed.
    WriteGrideratorPtr cells(grid->GetWriteIterator());
    for (cells->First(); !cells->IsDone(); cells->Next()) {
      const GridPosition& p = cells->CurrentPosition();
      cells->SetItem(static_cast<double>(NewCell(p.x, p.y)));
    }
  }
  // _exit skips the destructors and exit handlers inherited from the test process, so the child
  // never runs the parent's cleanup. Codes 3, 4 and 5 tell a failed create, close and pipe write
  // apart.
  _exit(CloseGrid(grid) ? 0 : 4);
}

// Forks a child and kills it `delay` seconds after it starts (never when
// delay is negative). True when the child ran to its end with success.
bool RunAndKill(const Kind& kind, const std::string& path, double delay, double* seconds) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Empties the stdio buffers, or the child would inherit a copy of pending output that might be
  // printed twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    CreateWriteClose(kind, path, fds[1]);
  }
  // With the parent's write end closed, a child that dies before writing makes the read return 0
  // instead of blocking.
  close(fds[1]);
  char byte = 0;
  EXPECT_EQ(read(fds[0], &byte, 1), 1);
  close(fds[0]);
  const Clock::time_point start = Clock::now();
  if (delay >= 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    // A child that has already ended stays a zombie until waitpid, so its pid cannot have been
    // reused; its normal exit status is kept and the run counts as finished.
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class KillLoopTest : public ::testing::TestWithParam<Kind> {};

TEST_P(KillLoopTest, TheTargetIsTheOldOrTheNewFile) {
  const Kind kind = GetParam();
  testing::TempDir dir;
  const std::string path = dir.File("target.grid9");
  std::vector<std::uint8_t> oldBytes;
  if (kind.oldTarget) {
    WriteGrid* old = CreateGridFile(path.c_str(), GridPosition(7, 5), 0.0, 9.0, kLongCells, kRunLength, kContinuous,
                                    "old", 0.0, 0.0, 1.0, 1.0, nullptr, 1, kBlack);
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(CloseGrid(old));
    oldBytes = testing::ReadBytes(path);
  }
  auto restore = [&] {
    if (kind.oldTarget) {
      testing::WriteBytes(path, oldBytes);
    } else {
      std::remove(path.c_str());
    }
  };

  // One undisturbed run measures the duration and supplies the reference bytes. The comparison
  // below relies on every run producing identical bytes.
  double full = 0.0;
  ASSERT_TRUE(RunAndKill(kind, path, -1, &full));
  const std::vector<std::uint8_t> newBytes = testing::ReadBytes(path);
  ASSERT_FALSE(newBytes.empty());
  ASSERT_NE(newBytes, oldBytes);

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int kept = 0;
  int replaced = 0;
  int kills = 0;
  const Clock::time_point start = Clock::now();
  // About 35 kills per kind, 200 and more over the six kinds; bounded in
  // time for the slower sanitized runs.
  for (int i = 0; i < 35; ++i) {
    // At least 12 rounds run; after that, ten seconds end the loop.
    if (i >= 12 && Clock::now() - start > std::chrono::seconds(10)) break;
    restore();
    // Going to 1.1 times the full run lets some kills come after the end: with 20 ms the delay
    // reaches 22 ms.
    const double delay = std::uniform_real_distribution<double>(0.0, 1.1 * full)(random);
    double took = 0.0;
    const bool finished = RunAndKill(kind, path, delay, &took);
    if (finished) full = std::max(full, took);
    ++kills;
    struct stat st;
    // A missing target is only right when there was none before and the child was killed.
    if (stat(path.c_str(), &st) != 0) {
      ASSERT_FALSE(kind.oldTarget) << "the old target is gone after a kill " << delay * 1000 << " ms in";
      ASSERT_FALSE(finished);
      ++kept;
    } else {
      const std::vector<std::uint8_t> now = testing::ReadBytes(path);
      if (kind.oldTarget && now == oldBytes) {
        ++kept;
      } else {
        // The new file may be there although the child was killed, if the kill came between
        // putting it in place and exiting, so finished is not required.
        ASSERT_EQ(now, newBytes) << "after a kill " << delay * 1000 << " ms in, the target is neither the old "
                                 << "file nor the new grid (" << now.size() << " bytes)";
        ++replaced;
      }
    }
    // Only a killed run may leave other files, and those must bear a known prefix. They are
    // removed so that the next round sees only its own.
    for (const std::string& name : dir.Entries()) {
      if (name == "target.grid9") continue;
      ASSERT_TRUE(IsTemporary(name)) << name;
      ASSERT_FALSE(finished) << "a grid that closed normally left " << name;
      std::remove(dir.File(name).c_str());
    }
  }
  std::printf("%s: a run takes %.1f ms; %d kills: %d found the old state, %d the new file\n", kind.name,
              full * 1000, kills, kept, replaced);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, KillLoopTest,
                         ::testing::Values(Kind{"PlainOverOld", kLongCells, kUncompressed, true},
                                           Kind{"PlainNew", kDoubleCells, kUncompressed, false},
                                           Kind{"RunLengthOverOld", kLongCells, kRunLength, true},
                                           Kind{"RunLengthNew", kLongCells, kRunLength, false},
                                           Kind{"ScaledOverOld", kLongCells, kScaledRunLength, true},
                                           Kind{"ScaledNew", kLongCells, kScaledRunLength, false}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace grid9
