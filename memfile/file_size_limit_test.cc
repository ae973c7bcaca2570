// A plain grid whose file cannot grow (a file size limit, SIGXFSZ ignored as
// hosts are told to): creating it, or adding a hillshade layer that needs
// more room, fails with the limit as its reason, and leaves every file as it
// was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "grid9/grid9.h"
#include "memfile/memfile_test_helpers.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

const GridPosition kSize(100, 100);
constexpr std::size_t kCellsEnd = 4416 + 4 * 100 * 100;

// Runs attempt in a child process under the limit; returns the reason of
// its failure, or "succeeded" / "died" when it did not fail cleanly.
std::string FailureUnderLimit(std::uint64_t limit, const std::function<bool()>& attempt) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    signal(SIGXFSZ, SIG_IGN);
    SetDiagnosticSink(nullptr, nullptr);
    const rlimit r = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(2);
    const std::string said = attempt() ? std::string("succeeded") : std::string(LastError());
    if (::write(pipeFds[1], said.data(), said.size()) < 0) _exit(3);
    _exit(0);
  }
  ::close(pipeFds[1]);
  std::string said;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "died";
  return said;
}

TEST(FileSizeLimitTest, AHillshadeLayerWithoutRoomLeavesTheFileAsItWas) {
  testing::TempDir dir;
  const std::string path = dir.File("g.grid9");
  testing::MakeFilledFile(path, kSize);
  std::vector<std::uint8_t> before = testing::ReadBytes(path);
  before.resize(kCellsEnd);  // a file that ends after its cells: the layer needs room
  testing::WriteBytes(path, before);

  const std::uint64_t limit = kCellsEnd + 100;
  const std::string reason = FailureUnderLimit(limit, [&] {
    HillshadeGrid* layer = nullptr;
    return AddHillshadeToGridFile(path.c_str(), &layer) != nullptr;
  });
  EXPECT_NE(reason.find("cannot grow " + path), std::string::npos) << reason;
  EXPECT_NE(reason.find("the file size limit is " + std::to_string(limit) + " bytes"), std::string::npos) << reason;
  EXPECT_EQ(testing::ReadBytes(path), before);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grid9"});
}

TEST(FileSizeLimitTest, ACreationWithoutRoomSaysSoAndLeavesNoFile) {
  testing::TempDir dir;
  const std::string path = dir.File("g.grid9");
  const std::string reason = FailureUnderLimit(1000, [&] {
    const RGBQUAD black = {0, 0, 0, 0};
    return CreateGridFile(path.c_str(), kSize, 0.0, 1.0, kLongCells, kUncompressed, kContinuous, "", 0.0, 0.0, 1.0,
                          1.0, nullptr, 1, black) != nullptr;
  });
  EXPECT_NE(reason.find("the file size limit is 1000 bytes"), std::string::npos) << reason;
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace grid9
