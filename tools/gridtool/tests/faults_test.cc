// Hostile inputs and conditions: input replaced while it is read, a
// FIFO as input, a file-size limit, two quick interruptions, and info
// --json of files that are not grids.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

// A text grid of columns x rows cells whose values start at `base`.
std::string TextGrid(int columns, int rows, int base) {
  std::string text = "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(rows) +
                     "\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
  text.reserve(text.size() + static_cast<std::size_t>(columns) * rows * 6);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      text += std::to_string(base + (x * 7 + y * 13) % 9973);
      text += x + 1 < columns ? ' ' : '\n';
    }
  }
  return text;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// True once a process holds `path` open.
bool HoldsOpen(int pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    char target[4096];
    const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) found = true;
  }
  closedir(d);
  return found;
}

// Waits (up to 20 s) until pred() holds; false when it never did.
template <typename Pred>
bool WaitFor(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

TEST(Faults, ImportReadsAFifoOnce) {
  TempDir dir;
  const std::string fifo = dir.File("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = TextGrid(40, 30, 100);
  WriteText(dir.File("same.asc"), text);
  for (const char* storage : {"plain", "rle"}) {
    SCOPED_TRACE(storage);
    const std::string out = dir.File(std::string(storage) + ".grid9");
    // The writer feeds the text once and goes.
    std::thread writer([&] {
      const int fd = open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      close(fd);
    });
    ToolResult r = RunTool({"import", fifo, out, "--storage", storage});
    writer.join();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(RunTool({"import", dir.File("same.asc"), dir.File("file.grid9"), "--storage", storage}).status, 0);
    GridContents fromFifo = ReadGrid(out), fromFile = ReadGrid(dir.File("file.grid9"));
    ASSERT_TRUE(fromFifo.ok);
    EXPECT_EQ(fromFifo.values, fromFile.values);
    EXPECT_EQ(fromFifo.header.minVal, fromFile.header.minVal);
    EXPECT_EQ(fromFifo.header.maxVal, fromFile.header.maxVal);
  }
}

TEST(Faults, ImportOfInputReplacedWhileItIsReadGivesTheFileItOpened) {
  // The input is replaced while it is read: by more columns (which would
  // run past the grid's end) or by other values of the same size (which
  // would not match the range found). The text is read in one pass, so the
  // grid holds the file that was opened, never a mix of the two.
  struct Case {
    const char* what;
    int columns, base;
  };
  const Case cases[] = {{"more columns", 1200, 100}, {"other values", 1000, 50000}};
  TempDir reference;
  WriteText(reference.File("in.asc"), TextGrid(1000, 1000, 100));
  ASSERT_EQ(RunTool({"import", reference.File("in.asc"), reference.File("out.grid9")}).status, 0);
  const GridContents expected = ReadGrid(reference.File("out.grid9"));
  ASSERT_TRUE(expected.ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string in = dir.File("in.asc");
    WriteText(in, TextGrid(1000, 1000, 100));
    WriteText(dir.File("next.asc"), TextGrid(c.columns, 1000, c.base));
    const int pid = StartTool({"import", in, dir.File("out.grid9")});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return HoldsOpen(pid, in); }));
    ASSERT_EQ(rename(dir.File("next.asc").c_str(), in.c_str()), 0);
    EXPECT_EQ(WaitTool(pid), 0);
    const GridContents got = ReadGrid(dir.File("out.grid9"));
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.values, expected.values);
    EXPECT_EQ(got.header.maxVal, expected.header.maxVal);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.asc", "out.grid9"}));
  }
}

TEST(Faults, FileSizeLimitGivesAnErrorAndLeavesNothing) {
  TempDir dir;
  WriteText(dir.File("in.asc"), TextGrid(200, 200, 0));
  GridRecipe recipe;
  recipe.columns = recipe.rows = 200;
  recipe.compression = grid9::kRunLength;
  recipe.maxVal = 9999;
  for (int i = 0; i < 200 * 200; ++i) recipe.values.push_back(i % 9973);
  ASSERT_TRUE(MakeGrid(dir.File("rle.grid9"), recipe));
  const std::vector<std::string> inputs = {"in.asc", "rle.grid9"};
  const long long limit = 64 * 1024;

  const std::vector<std::vector<std::string>> writes = {
      {"import", dir.File("in.asc"), dir.File("p.grid9")},
      {"import", dir.File("in.asc"), dir.File("r.grid9"), "--storage", "rle"},
      {"convert", dir.File("rle.grid9"), dir.File("c.grid9"), "--storage", "plain"},
      {"export", dir.File("rle.grid9"), dir.File("e.asc")},
  };
  for (const auto& args : writes) {
    SCOPED_TRACE(args[0] + " " + args[2]);
    ToolResult r = RunToolWithFileSizeLimit(args, limit);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("gridtool: "), std::string::npos) << r.err;
    EXPECT_EQ(dir.Entries(), inputs);
  }
  // Reading a compressed grid writes only its cache: it works or fails
  // with a message, and leaves nothing.
  ToolResult stats = RunToolWithFileSizeLimit({"info", dir.File("rle.grid9"), "--stats"}, limit);
  EXPECT_TRUE(stats.status == 0 || stats.status == 1) << stats.status << " " << stats.err;
  EXPECT_EQ(dir.Entries(), inputs);
}

TEST(Faults, TwoQuickInterruptionsLeaveNoTemporaries) {
  TempDir dir;
  WriteText(dir.File("in.asc"), TextGrid(1000, 1000, 100));
  // Between the two signals: none, a little, a while.
  for (int gapMicros : {0, 300, 3000}) {
    SCOPED_TRACE(gapMicros);
    const int pid = StartTool({"import", dir.File("in.asc"), dir.File("out.grid9"), "--storage", "rle"});
    ASSERT_GT(pid, 0);
    // Once the library's cache or output file is there, the grid is being written.
    const bool writing = WaitFor([&] {
      for (const std::string& e : dir.Entries()) {
        if (StartsWith(e, "dcm") || StartsWith(e, "rvx")) return true;
      }
      return false;
    });
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::microseconds(gapMicros));
    kill(pid, SIGINT);
    const int status = WaitTool(pid);
    ASSERT_TRUE(writing);
    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.asc"});
  }
}

TEST(Faults, InfoJsonOfAFileThatIsNoGridPrintsNoJson) {
  TempDir dir;
  WriteText(dir.File("empty"), "");
  grid9::testing::WriteBytes(dir.File("junk"), std::vector<std::uint8_t>(5000, 7));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", dir.File("empty"), "--json"},
        std::vector<std::string>{"info", dir.File("junk"), "--json", "--stats"}}) {
    SCOPED_TRACE(args[1]);
    ToolResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The library's own diagnostic lines, if any, come before the reason.
    const std::size_t last = r.err.rfind("gridtool: ");
    ASSERT_NE(last, std::string::npos) << r.err;
    EXPECT_TRUE(OneErrorLine(r.err.substr(last), "")) << r.err;
  }
}

TEST(Faults, SizeLimitIsTheGridFileLimit) {
  TempDir dir;
  // A plain file holds its cells plus 2 bytes a cell of layer room: 19000 x
  // 19000 integer cells pass 2147483647 bytes, refused before the values are
  // read. A run-length file grows with its encoding, so even 32767 x 32767
  // passes the size check (this text then has too few values).
  struct Case {
    const char* size;
    const char* storage;
    const char* message;
  } cases[] = {
      {"19000", "plain", "19000 x 19000 integer cells need 2166004440 bytes (plain storage), more than a grid file "
                         "holds (2147483647 bytes)"},
      {"32767", "rle", "too few values"},
  };
  for (const Case& c : cases) {
    WriteText(dir.File("big.asc"), std::string("ncols ") + c.size + "\nnrows " + c.size +
                                       "\nxllcorner 0\nyllcorner 0\ncellsize 1\n1\n");
    ToolResult r = RunTool({"import", dir.File("big.asc"), dir.File("big.grid9"), "--storage", c.storage});
    EXPECT_EQ(r.status, 1) << c.storage;
    EXPECT_TRUE(OneErrorLine(r.err, c.message)) << r.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"big.asc"});
  }
}

}  // namespace
}  // namespace gridtool_test
