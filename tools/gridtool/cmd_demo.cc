// gridtool demo: a synthetic terrain taken through import, hillshade,
// render and info.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "args.h"
#include "ascii_grid.h"
#include "atomic_output.h"
#include "commands.h"
#include "errors.h"

namespace gridtool {

namespace {

const char kHelp[] =
    "usage: gridtool demo [DIR]\n"
    "\n"
    "Makes a small synthetic terrain (480 x 320 cells of 30 m, with a lake of\n"
    "cells without a value) in DIR (default: gridtool-demo), and runs:\n"
    "  import   terrain.asc as terrain-plain.grid9 (plain) and terrain-rle.grid9\n"
    "           (run-length compressed), lake drawn in blue\n"
    "  hillshade both files\n"
    "  render   terrain-rle.grid9 as demo.png\n"
    "  info     both files\n";

constexpr int kColumns = 480;
constexpr int kRows = 320;
constexpr double kCell = 30.0;

double Lattice(int x, int y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xFFFFFF) / static_cast<double>(0xFFFFFF);
}

double Smooth(double t) { return t * t * (3 - 2 * t); }

// Value noise in 0..1 with lattice spacing 1.
double Noise(double x, double y) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double tx = Smooth(x - x0), ty = Smooth(y - y0);
  const double a = Lattice(x0, y0), b = Lattice(x0 + 1, y0), c = Lattice(x0, y0 + 1), d = Lattice(x0 + 1, y0 + 1);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal noise in about -0.5..0.5: `octaves` layers of value noise.
double Fractal(double x, double y, int octaves) {
  double sum = 0, amplitude = 0.5, frequency = 1;
  for (int i = 0; i < octaves; ++i) {
    sum += amplitude * (Noise(x * frequency + 17 * i, y * frequency - 31 * i) - 0.5);
    amplitude *= 0.5;
    frequency *= 2.03;
  }
  return sum;
}

// Elevation in metres at cell (x, y), row 0 to the north; below 0 is the lake.
double Elevation(int x, int y) {
  const double u = x / static_cast<double>(kRows), v = y / static_cast<double>(kRows);
  // Ridged mountains rising to the east, rolling hills in the west.
  const double east = std::clamp((u - 0.35) / 0.9, 0.0, 1.0);
  const double ridges = 1 - std::fabs(2 * Fractal(u * 3, v * 3, 6));
  double z = 250 + 300 * u + 1400 * east * east * ridges * ridges;
  z += 160 * Fractal(u * 5 + 3, v * 5, 6);
  // A valley from the north-east mountains down to a lake in the south-west.
  const double along = v - (0.85 - 0.5 * u + 0.08 * std::sin(u * 9));
  z -= 220 * std::exp(-along * along / 0.003);
  const double du = u - 0.3, dv = v - 0.7;
  z -= 420 * std::exp(-(du * du + dv * dv) / (2 * 0.1 * 0.1));
  return z;
}

// Makes dir and the folders above it that are missing; *made lists those it
// made, outermost first.
void MakeDirectories(const std::string& dir, std::vector<std::string>* made) {
  std::string partial;
  std::size_t start = 0;
  while (start <= dir.size()) {
    const std::size_t slash = dir.find('/', start);
    partial = dir.substr(0, slash == std::string::npos ? dir.size() : slash);
    if (!partial.empty() && mkdir(partial.c_str(), 0777) == 0) made->push_back(partial);
    else if (!partial.empty() && errno != EEXIST)
      Fail(Format("cannot make the directory %s: %s", partial.c_str(), ErrnoText(errno).c_str()));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Fail(dir + " is not a directory");
}

void WriteTerrain(const std::string& path) {
  AsciiGridHeader h;
  h.columns = kColumns;
  h.rows = kRows;
  h.xMin = 500000;
  h.yMin = 4100000;
  h.cellWidth = h.cellHeight = kCell;
  h.hasNodata = true;
  h.nodata = -9999;
  PendingOutput output(path);
  std::FILE* file = std::fopen(output.TempPath().c_str(), "w");
  if (file == nullptr) Fail(Format("cannot write %s: %s", path.c_str(), ErrnoText(errno).c_str()));
  WriteAsciiHeader(file, h);
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      const double z = Elevation(x, y);
      std::fprintf(file, x + 1 < kColumns ? "%ld " : "%ld\n", z < 0 ? -9999L : std::lround(z));
    }
  }
  const bool ok = std::fflush(file) == 0 && !std::ferror(file);
  if (std::fclose(file) != 0 || !ok) Fail("cannot write " + path);
  output.Commit();
}

// The demo's steps, into the files named.
void ShowDemo(const std::string& dir, const std::string& text, const std::string& plain, const std::string& rle,
              const std::string& picture) {
  const Arguments common = {"--coordsys", "EPSG:32633", "--ramp", "terrain", "--null-color", "#4a7fb5"};
  WriteTerrain(text);
  std::printf("wrote %s: %d x %d cells of synthetic terrain\n", text.c_str(), kColumns, kRows);
  Arguments importPlain = {text, plain, "--storage", "plain"};
  importPlain.insert(importPlain.end(), common.begin(), common.end());
  RunImport(importPlain);
  Arguments importRle = {text, rle, "--storage", "rle"};
  importRle.insert(importRle.end(), common.begin(), common.end());
  RunImport(importRle);
  RunHillshade({plain});
  RunHillshade({rle});
  std::printf("added hillshade layers (sun at azimuth 315, altitude 45)\n");
  RunRender({rle, picture});
  std::printf("rendered %s\n\n", picture.c_str());
  RunInfo({plain});
  std::printf("\n");
  RunInfo({rle});
  std::printf("\nThe files are in %s:\n  %s\n  %s\n  %s\n  %s\n", dir.c_str(), text.c_str(), plain.c_str(), rle.c_str(),
              picture.c_str());
}

}  // namespace

int RunDemo(const Arguments& arguments) {
  Args args("demo", arguments, {});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(0, 1, "[DIR]");
  const std::string dir = args.Positional().empty() ? "gridtool-demo" : args.Positional()[0];
  std::vector<std::string> made;
  MakeDirectories(dir, &made);
  const std::string base = dir == "/" ? "/" : dir + "/";
  const std::string text = base + "terrain.asc";
  const std::string plain = base + "terrain-plain.grid9";
  const std::string rle = base + "terrain-rle.grid9";
  const std::string picture = base + "demo.png";
  // A demo that fails takes back what it made: the files it wrote (each
  // output is a new file, put in place by a rename: one whose inode is not
  // the one there before), then the folders it made, innermost first.
  const std::string outputs[] = {text, plain, rle, picture};
  auto inode = [](const std::string& file) {
    struct stat st;
    return lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_ino) : 0;
  };
  std::vector<std::uint64_t> before;
  for (const std::string& file : outputs) before.push_back(inode(file));
  try {
    ShowDemo(dir, text, plain, rle, picture);
  } catch (...) {
    for (std::size_t i = 0; i < before.size(); ++i) {
      const std::uint64_t now = inode(outputs[i]);
      if (now != 0 && now != before[i]) (void)unlink(outputs[i].c_str());
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) (void)rmdir(it->c_str());
    throw;
  }
  return 0;
}

}  // namespace gridtool
