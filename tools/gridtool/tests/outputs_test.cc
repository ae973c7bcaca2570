// Where outputs go: through symbolic links to the file they name, straight
// into FIFOs, devices and standard output ("-"), and never over something
// that is not a regular file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

const char kText[] =
    "ncols 3\n"
    "nrows 2\n"
    "xllcorner 0\n"
    "yllcorner 0\n"
    "cellsize 1\n"
    "1 2 3\n"
    "4 5 6\n";

std::string ReadAll(const std::string& path) {
  const std::vector<std::uint8_t> b = grid9::testing::ReadBytes(path);
  return std::string(b.begin(), b.end());
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Reads a FIFO to its end on a thread of its own.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : thread([this, path] {
          const int fd = open(path.c_str(), O_RDONLY);
          if (fd < 0) return;
          char buffer[4096];
          ssize_t n;
          while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
          close(fd);
        }) {}
  // Waits for the writer to close its end (a writer that never came is
  // stood in for, so that the reader ends).
  std::string Finish(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    thread.join();
    return text;
  }

 private:
  std::string text;
  std::thread thread;
};

class OutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(dir.File("in.asc"), kText);
    ASSERT_EQ(RunTool({"import", dir.File("in.asc"), dir.File("g.grid9")}).status, 0);
    ASSERT_EQ(RunTool({"export", dir.File("g.grid9"), dir.File("plain.asc")}).status, 0);
    ASSERT_EQ(RunTool({"render", dir.File("g.grid9"), dir.File("plain.png")}).status, 0);
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0777), 0);
  }
  TempDir dir;
};

TEST_F(OutputsTest, SymlinkTargetIsUpdatedAndTheLinkStays) {
  // A relative link in another directory, and a link to a link.
  WriteText(dir.File("real.asc"), "old");
  ASSERT_EQ(symlink("../real.asc", dir.File("sub/link.asc").c_str()), 0);
  ASSERT_EQ(symlink("sub/link.asc", dir.File("outer.asc").c_str()), 0);
  for (const char* name : {"sub/link.asc", "outer.asc"}) {
    SCOPED_TRACE(name);
    WriteText(dir.File("real.asc"), "old");
    ASSERT_EQ(RunTool({"export", dir.File("g.grid9"), dir.File(name)}).status, 0);
    EXPECT_TRUE(IsLink(dir.File(name)));
    EXPECT_EQ(ReadAll(dir.File("real.asc")), ReadAll(dir.File("plain.asc")));
  }

  // Pictures and grids alike; a link to nothing names the file it makes.
  ASSERT_EQ(symlink("real.png", dir.File("link.png").c_str()), 0);
  ASSERT_EQ(RunTool({"render", dir.File("g.grid9"), dir.File("link.png")}).status, 0);
  EXPECT_TRUE(IsLink(dir.File("link.png")));
  EXPECT_EQ(ReadAll(dir.File("real.png")), ReadAll(dir.File("plain.png")));
  ASSERT_EQ(symlink("sub/real.grid9", dir.File("link.grid9").c_str()), 0);
  ASSERT_EQ(RunTool({"convert", dir.File("g.grid9"), dir.File("link.grid9"), "--storage", "rle"}).status, 0);
  EXPECT_TRUE(IsLink(dir.File("link.grid9")));
  GridContents copy = ReadGrid(dir.File("sub/real.grid9"));
  ASSERT_TRUE(copy.ok);
  EXPECT_EQ(copy.values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"g.grid9", "in.asc", "link.grid9", "link.png", "outer.asc",
                                                     "plain.asc", "plain.png", "real.asc", "real.png", "sub"}));

  // A loop of links is an error, not a hang.
  ASSERT_EQ(symlink("loop2", dir.File("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", dir.File("loop2").c_str()), 0);
  ToolResult loop = RunTool({"export", dir.File("g.grid9"), dir.File("loop1")});
  EXPECT_EQ(loop.status, 1);
  EXPECT_TRUE(OneErrorLine(loop.err, "symbolic links")) << loop.err;
}

TEST_F(OutputsTest, ReplacedOutputsKeepTheirPermissions) {
  // Text, pictures and grids alike: a 0600 or 0640 file stays so when
  // replaced; a new file gets the permissions of a new file.
  for (const char* name : {"p.asc", "p.png", "p.grid9"}) {
    for (mode_t mode : {mode_t(0600), mode_t(0640)}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(mode));
      const std::string out = dir.File(name);
      WriteText(out, "old");
      ASSERT_EQ(chmod(out.c_str(), mode), 0);
      const std::string ext = std::string(name).substr(2);
      const std::vector<std::string> args =
          ext == "asc" ? std::vector<std::string>{"export", dir.File("g.grid9"), out}
          : ext == "png" ? std::vector<std::string>{"render", dir.File("g.grid9"), out}
                         : std::vector<std::string>{"convert", dir.File("g.grid9"), out, "--storage", "rle"};
      ASSERT_EQ(RunTool(args).status, 0);
      struct stat st;
      ASSERT_EQ(stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
    }
  }
}

TEST_F(OutputsTest, DashWritesToStandardOutput) {
  ToolResult text = RunTool({"export", dir.File("g.grid9"), "-"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, ReadAll(dir.File("plain.asc")));
  ToolResult picture = RunTool({"render", dir.File("g.grid9"), "-"});
  EXPECT_EQ(picture.status, 0) << picture.err;
  EXPECT_EQ(picture.out, ReadAll(dir.File("plain.png")));
  EXPECT_FALSE(grid9::testing::Exists(dir.File("-")));
}

TEST_F(OutputsTest, FifoOutputIsStreamedAndFifoGridOutputRefused) {
  const std::string fifo = dir.File("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    FifoReader reader(fifo);
    ToolResult r = RunTool({"export", dir.File("g.grid9"), fifo});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reader.Finish(fifo), ReadAll(dir.File("plain.asc")));
  }
  {
    FifoReader reader(fifo);
    ToolResult r = RunTool({"render", dir.File("g.grid9"), fifo});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reader.Finish(fifo), ReadAll(dir.File("plain.png")));
  }
  // Through a link to the FIFO, too; a grid is never written into one.
  ASSERT_EQ(symlink("out.fifo", dir.File("fifo.link").c_str()), 0);
  for (const std::string& out : {fifo, dir.File("fifo.link")}) {
    ToolResult r = RunTool({"import", dir.File("in.asc"), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(OneErrorLine(r.err, "is not a regular file")) << r.err;
  }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(IsLink(dir.File("fifo.link")));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"fifo.link", "g.grid9", "in.asc", "out.fifo", "plain.asc",
                                                     "plain.png", "sub"}));
}

TEST_F(OutputsTest, CharacterDeviceIsWrittenAndKept) {
  // A null device of our own, so that a fault cannot touch /dev/null.
  const std::string device = dir.File("null");
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a character device here (needs root): " << std::strerror(errno);
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"export", dir.File("g.grid9"), device},
                                               std::vector<std::string>{"render", dir.File("g.grid9"), device}}) {
    ToolResult r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  ToolResult grid = RunTool({"convert", dir.File("g.grid9"), device, "--storage", "rle"});
  EXPECT_EQ(grid.status, 1);
  EXPECT_TRUE(OneErrorLine(grid.err, "is not a regular file")) << grid.err;
  struct stat st;
  ASSERT_EQ(lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(dir.Entries(),
            (std::vector<std::string>{"g.grid9", "in.asc", "null", "plain.asc", "plain.png", "sub"}));
}

}  // namespace
}  // namespace gridtool_test
