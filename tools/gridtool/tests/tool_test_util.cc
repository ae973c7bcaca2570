/*
 * Runs the gridtool binary as a child process, writes grids from recipes and reads back grids and
 * PNG pictures. Runs that collect output share one path: the child gets the write ends of two
 * pipes as descriptors 1 and 2, the parent closes its own copies, and Collect drains both before
 * WaitTool turns the wait status into a number. Runs under a resource limit fork by hand so that
 * the limit lands on the child alone; the others use posix_spawn. A background start has no pipes,
 * and its caller reaps the pid through WaitTool.
 */
#include "tool_test_util.h"

#include <png.h>
#include <poll.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

extern char** environ;

namespace gridtool_test {

std::string ToolPath() {
  const char* installed = std::getenv("GRIDTOOL");
  // An empty GRIDTOOL counts as unset.
  if (installed != nullptr && *installed != '\0') return installed;
  return GRIDTOOL_BUILD_PATH;
}

namespace {

// Reads both pipes to their ends, then reaps the child.
void Collect(int pid, int outFd, int errFd, ToolResult* result) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result->out, &result->err};
  int open = 2;
  // Both pipes are polled together: reading one to its end first could leave the child blocked on
  // the other once that pipe is full.
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN, because a closed write end may report only
      // POLLHUP and the read must then see the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the slot stays in place and its index still matches
        // its sink.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  result->status = WaitTool(pid);
}

// The pointers borrow from path and args, so both must outlive the returned vector; the closing
// null ends the list for exec.
std::vector<char*> Argv(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

int WaitTool(int pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by SIGKILL (9) gives 137; -1 is kept for a failed wait.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int StartTool(const std::vector<std::string>& args) {
  const std::string path = ToolPath();
  std::vector<char*> argv = Argv(path, args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The pipes for a child's standard output and error; false (none left open)
// when they cannot be made.
static bool MakePipes(int outPipe[2], int errPipe[2]) {
  if (pipe(outPipe) != 0) return false;
  if (pipe(errPipe) == 0) return true;
  close(outPipe[0]);
  close(outPipe[1]);
  return false;
}

namespace {

ToolResult RunToolWithLimit(const std::vector<std::string>& args, int resource, long long bytes) {
  ToolResult result;
  int outPipe[2], errPipe[2];
  if (!MakePipes(outPipe, errPipe)) return result;
  // The path and argument list are built before the fork, since allocating memory is not
  // async-signal-safe in the child.
  const std::string path = ToolPath();
  std::vector<char*> argv = Argv(path, args);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    // Status 126 tells a limit that could not be set from 127, a failed exec. _exit skips the exit
    // handlers and stdio buffers copied from the test process.
    if (setrlimit(resource, &limit) != 0) _exit(126);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    execve(path.c_str(), argv.data(), environ);
    _exit(127);
  }
  // While the parent holds a write end, reads never reach the end of the pipe and Collect would
  // not return.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  Collect(pid, outPipe[0], errPipe[0], &result);
  return result;
}

}  // namespace

ToolResult RunToolWithFileSizeLimit(const std::vector<std::string>& args, long long bytes) {
  return RunToolWithLimit(args, RLIMIT_FSIZE, bytes);
}

ToolResult RunToolWithMemoryLimit(const std::vector<std::string>& args, long long bytes) {
  return RunToolWithLimit(args, RLIMIT_AS, bytes);
}

ToolResult RunTool(const std::vector<std::string>& args) {
  ToolResult result;
  int outPipe[2], errPipe[2];
  if (!MakePipes(outPipe, errPipe)) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the order added, so the pipe ends are duplicated onto 1 and 2 before the
  // originals are closed.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  posix_spawn_file_actions_addclose(&actions, outPipe[1]);
  posix_spawn_file_actions_addclose(&actions, errPipe[1]);

  const std::string path = ToolPath();
  std::vector<char*> argv = Argv(path, args);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    // The status stays -1, and the message shows up where a test prints err.
    result.err = "cannot start " + path;
    return result;
  }
  Collect(pid, outPipe[0], errPipe[0], &result);
  return result;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Values fill the cells in iterator order. For 3 x 2 cells, a seventh value makes the result
// false, while a shorter list still returns true and leaves the remaining cells unset here.
bool MakeGrid(const std::string& path, const GridRecipe& s) {
  std::unique_ptr<grid9::WriteGrid> grid(grid9::CreateGridFile(
      path.c_str(), grid9::GridPosition(s.columns, s.rows), s.minVal, s.maxVal, s.format, s.compression, s.gridClass,
      s.coordSys.c_str(), s.mbr[0], s.mbr[1], s.mbr[2], s.mbr[3], &s.colors, s.nullTransparent, s.nullColor));
  if (!grid) return false;
  grid9::WriteGrideratorPtr cells(grid->GetWriteIterator());
  std::size_t i = 0;
  // Long cells take the integer overload, whose cast drops any fraction (2.7 becomes 2); scaled
  // run length goes through the double overload even for long cells.
  const bool integers = s.format == grid9::kLongCells && s.compression != grid9::kScaledRunLength;
  for (cells->First(); !cells->IsDone() && i < s.values.size(); cells->Next(), ++i) {
    if (integers) {
      cells->SetItem(static_cast<std::int32_t>(s.values[i]));
    } else {
      cells->SetItem(s.values[i]);
    }
  }
  return i == s.values.size();
}

GridContents ReadGrid(const std::string& path) {
  GridContents c;
  if (!grid9::ReadGridHeader(path.c_str(), c.header)) return c;
  std::unique_ptr<grid9::ReadGrid> grid(grid9::OpenGridFile(path.c_str()));
  if (!grid) return c;
  {
    grid9::ReadGrideratorPtr cells(grid->GetReadIterator());
    for (cells->First(); !cells->IsDone(); cells->Next()) {
      double v = 0;
      cells->GetItem(v);
      c.values.push_back(v);
    }
  }
  if (grid->HasHillshade()) {
    const grid9::GridPosition size = grid->Size();
    // Shades are stored row by row, so cell (x, y) is at y * columns + x.
    for (std::int32_t y = 0; y < size.y; ++y) {
      for (std::int32_t x = 0; x < size.x; ++x) {
        std::int16_t v = 0;
        grid->GetHSValue(grid9::GridPosition(x, y), v);
        c.shades.push_back(v);
      }
    }
  }
  c.ok = true;
  return c;
}

namespace {

// Reads the rows of an opened PNG; false on any libpng error. No C++
// object lives in this frame, which libpng may leave by longjmp.
bool ReadRows(png_structp png, png_infop info, std::FILE* file, Picture* p) {
  // setjmp first returns 0; a later libpng error jumps back here with a nonzero value. The file
  // and the PNG structs stay with the caller, which frees them on either outcome.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  // The identity transform converts nothing, so other layouts are refused: the copy below counts
  // on 4 bytes a pixel.
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA || png_get_bit_depth(png, info) != 8) return false;
  p->width = png_get_image_width(png, info);
  p->height = png_get_image_height(png, info);
  png_bytepp rows = png_get_rows(png, info);
  // Widening before multiplying keeps the size from wrapping in 32 bits. The rows belong to the
  // info struct and go away with it, hence the copy.
  p->rgba.resize(static_cast<std::size_t>(p->width) * p->height * 4);
  for (std::uint32_t y = 0; y < p->height; ++y)
    std::copy(rows[y], rows[y] + p->width * 4, p->rgba.begin() + static_cast<std::ptrdiff_t>(y) * p->width * 4);
  return true;
}

}  // namespace

// Exactly the 8-bit RGBA rows that gridtool writes, without conversions.
Picture ReadPng(const std::string& path) {
  Picture p;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return p;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png != nullptr && info != nullptr) p.ok = ReadRows(png, info, file, &p);
  // Runs after success and failure alike; if the info struct was not made, a null stands in for
  // its address.
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  std::fclose(file);
  return p;
}

bool OneErrorLine(const std::string& err, const std::string& part) {
  // rfind from position 0 can match only at the start. The first newline must also be the last
  // character: "gridtool: a\nb\n" has its first at 11 but ends at 13, so it fails.
  return err.rfind("gridtool: ", 0) == 0 && !err.empty() && err.back() == '\n' &&
         err.find('\n') == err.size() - 1 && err.find(part) != std::string::npos;
}

}  // namespace gridtool_test
