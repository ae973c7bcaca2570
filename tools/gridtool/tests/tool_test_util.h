// Helpers for the gridtool tests: running the binary, making input grids
// through the public API, reading grids and PNG pictures back.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <grid9/grid9.h>

namespace gridtool_test {

constexpr double kNoValue = -2147483648.0;

struct ToolResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// The gridtool binary: $GRIDTOOL (the installed copy, under ctest), else
// the one in the build tree.
std::string ToolPath();

// Runs gridtool with the arguments (no shell) and collects its output.
ToolResult RunTool(const std::vector<std::string>& args);

// RunTool with RLIMIT_FSIZE set to `bytes` in the child before it starts.
ToolResult RunToolWithFileSizeLimit(const std::vector<std::string>& args, long long bytes);
// RunTool with RLIMIT_AS (ulimit -v) set to `bytes` in the child.
ToolResult RunToolWithMemoryLimit(const std::vector<std::string>& args, long long bytes);

// Starts gridtool in the background, its output discarded; the pid, or -1.
int StartTool(const std::vector<std::string>& args);
// Waits for a started gridtool: its exit status, or 128 + signal.
int WaitTool(int pid);

// Writes text to a file.
void WriteText(const std::string& path, const std::string& text);

struct GridRecipe {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  std::vector<double> values;  // row 0 (north) first
  grid9::CellFormat format = grid9::kLongCells;
  grid9::CellCompression compression = grid9::kUncompressed;
  grid9::GridClass gridClass = grid9::kContinuous;
  double minVal = 0, maxVal = 0;
  double mbr[4] = {0, 0, 0, 0};
  std::string coordSys;
  grid9::ColorInflections colors = {};
  unsigned char nullTransparent = 1;
  grid9::RGBQUAD nullColor = {0, 0, 0, 0};
};

// Creates a grid file with the public API; false on failure.
bool MakeGrid(const std::string& path, const GridRecipe& recipe);

struct GridContents {
  bool ok = false;
  grid9::GridHeader header;
  std::vector<double> values;
  std::vector<std::int16_t> shades;  // empty without a hillshade layer
};

GridContents ReadGrid(const std::string& path);

struct Picture {
  bool ok = false;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel
  const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const { return &rgba[(y * width + x) * 4]; }
};

// Reads a PNG file with libpng, converted to 8-bit RGBA.
Picture ReadPng(const std::string& path);

// True when stderr is exactly one line "gridtool: ..." containing `part`.
bool OneErrorLine(const std::string& err, const std::string& part);

// Sets an environment variable for the tools run while it lives, and puts
// back what it was (or unsets it) afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name(name) {
    const char* old = std::getenv(name);
    had = old != nullptr;
    if (had) before = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had) {
      setenv(name, before.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name;
  bool had = false;
  std::string before;
};

}  // namespace gridtool_test
