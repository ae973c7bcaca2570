// Paths that name something other than a regular file (here a FIFO, which
// would block an ordinary open until a writer comes): every way in refuses
// it at once with the reason, and none waits.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

const RGBQUAD kBlack = {0, 0, 0, 0};

// Each call must fail with "<fifo> is not a regular file". Run in a child
// process that an alarm ends, so that an open that blocks fails the test
// instead of hanging it. The child's exit code names the first call that
// did not fail as it should (0: all did).
int ProbeInChild(const std::string& fifo) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    SetDiagnosticSink(nullptr, nullptr);
    const std::string want = fifo + " is not a regular file";
    auto refused = [&](bool failed) { return failed && want == LastError(); };
    GridHeader header;
    if (!refused(!ReadGridHeader(fifo.c_str(), header))) _exit(1);
    if (!refused(OpenGridFile(fifo.c_str()) == nullptr)) _exit(2);
    HillshadeGrid* layer = nullptr;
    if (!refused(AddHillshadeToGridFile(fifo.c_str(), &layer) == nullptr)) _exit(3);
    if (!refused(!MemFileGrid(fifo.c_str(), false, ReadOnly).IsOpen())) _exit(4);
    if (!refused(!MemFileGrid(fifo.c_str(), true, ReadOnly).IsOpen())) _exit(5);
    for (const CellCompression compression : {kUncompressed, kRunLength, kScaledRunLength}) {
      WriteGrid* grid = CreateGridFile(fifo.c_str(), GridPosition(4, 4), 0.0, 1.0, kLongCells, compression,
                                       kContinuous, "", 0.0, 0.0, 1.0, 1.0, nullptr, 1, kBlack);
      if (!refused(grid == nullptr)) _exit(5 + compression);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(NonRegularFileTest, AFifoIsRefusedAtOnceEveryWay) {
  testing::TempDir dir;
  const std::string fifo = dir.File("pipe.grid9");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
  const int status = ProbeInChild(fifo);
  EXPECT_EQ(status, 0) << (status == 128 + SIGALRM ? "an open blocked on the FIFO" : "a call did not refuse it");
  // Nothing was made beside it, and it is still a FIFO.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"pipe.grid9"});
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
}  // namespace grid9
