// Writes the seed corpora of the fuzz targets: small grid files of every
// storage kind, cell format and class, with and without a hillshade layer,
// made through the public interface, and the chunk decoder inputs that
// rebuild the compressed ones.
//
//   make_seeds <corpus directory>   (fills <dir>/<target>/)
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/chunk_file.h"
#include "fuzz/fuzz_util.h"
#include "grid9/grid9.h"

using namespace grid9;

namespace {

// A table in main drives the work: MakeGrid writes each Seed to a scratch file and closes it, then
// main reads the bytes back and saves them for the two targets that take whole grid files.
// Compressed seeds without a hillshade are also turned into two chunk decoder inputs each. The
// text grids come straight from string literals and never touch the grid code. A seed that fails
// is counted and the rest still run, so the count decides the exit status at the end.
struct Seed {
  std::string name;
  GridPosition size;
  CellFormat format;
  CellCompression compression;
  GridClass gridClass;
  bool hillshade;
  std::function<double(std::int32_t, std::int32_t)> value;
};

// Gives neighbouring cells different values: a 3 × 2 grid holds 0 1 2 and 10 11 12. The largest
// grid here, 40 × 13, ends at 39 + 120 = 159, well below the 1000 that MakeGrid passes as maximum.
double Ramp(std::int32_t x, std::int32_t y) { return x + 10 * y; }
double Zero(std::int32_t, std::int32_t) { return 0; }
// Runs, literals, and values whose three top bits are set.
double Mixed(std::int32_t x, std::int32_t y) {
  // Tested first, so rows 0, 3 and 6 hold 7 in every column and form the long runs.
  if (y % 3 == 0) return 7;
  // Small negative numbers have their top bits set as 32-bit integers: in row 1, x = 0 gives -1
  // and x = 5 gives -6.
  if (x % 5 == 0) return -1 - x;
  if ((x + y) % 7 == 0) return -2147483648.0;
  return x * y;
}
double Fractions(std::int32_t x, std::int32_t y) {
  // The diagonal holds the lowest 32-bit integer, far below the -10 that MakeGrid passes as
  // minimum for scaled seeds.
  if (x == y) return -2147483648.0;
  // Off the diagonal a 6 × 5 grid runs from -9.63 at (1, 0) to -3.15 at (5, 4), inside the -10 to
  // 30 range of the scaled seeds.
  return -10.0 + 0.37 * x + 1.25 * y;
}

// The result is ignored, so a directory that already exists does no harm and the tool can be run
// again. Only the last path component is created, which is why main makes the corpus directory
// before those inside it.
void MakeDir(const std::string& path) { ::mkdir(path.c_str(), 0755); }

bool MakeGrid(const Seed& s, const std::string& path) {
  ColorInflections colors;
  // Zeroing leaves null pointers in the description slots that a continuous grid does not fill,
  // and zeros in the values that a classified grid does not set.
  std::memset(&colors, 0, sizeof colors);
  // The description slots hold pointers to these arrays, not the characters, and static storage
  // keeps the text valid after the function returns.
  static char classA[] = "water";
  static char classB[] = "forest";
  if (s.gridClass == kClassified) {
    colors.count = 2;
    colors.descriptions[0] = classA;
    colors.descriptions[1] = classB;
  } else {
    colors.count = 3;
    colors.values[0] = -10;
    colors.values[1] = 0;
    colors.values[2] = 100;
  }
  colors.colors[0] = {255, 0, 0, 0};
  colors.colors[1] = {0, 255, 0, 0};
  // Lies past the count of 2 in a classified grid; only continuous grids, with a count of 3,
  // include it.
  colors.colors[2] = {0, 0, 255, 0};
  const RGBQUAD nullColor = {10, 20, 30, 0};
  const double minVal = s.compression == kScaledRunLength ? -10.0 : -2147483648.0;
  const double maxVal = s.compression == kScaledRunLength ? 30.0 : 1000.0;
  std::unique_ptr<WriteGrid> grid(CreateGridFile(path.c_str(), s.size, minVal, maxVal, s.format, s.compression,
                                                 s.gridClass, "EPSG:32633", 500000.0, 4100000.0, 500100.0,
                                                 4100050.0, &colors, 1, nullColor));
  if (grid == nullptr) return false;
  {
    // The inner block destroys the iterator before the grid it walks is reset below.
    WriteGrideratorPtr cells(grid->GetWriteIterator());
    if (cells.operator->() == nullptr) return false;
    for (cells->First(); !cells->IsDone(); cells->Next()) {
      // The value depends on the position the iterator reports, so the walk may visit cells in any
      // order.
      const GridPosition p = cells->CurrentPosition();
      cells->SetItem(s.value(p.x, p.y));
    }
  }
  // The writer must be gone before AddHillshadeToGridFile opens the same path, or two objects
  // would work on one file at once.
  grid.reset();
  if (!s.hillshade) return true;
  HillshadeGrid* hs = nullptr;
  std::unique_ptr<ReadGrid> shaded(AddHillshadeToGridFile(path.c_str(), &hs));
  if (shaded == nullptr) return false;
  // Differs from the cell values and takes both signs: a 5 × 5 layer runs from -4 at (0, 4) to 400
  // at (4, 0).
  for (std::int32_t y = 0; y < s.size.y; ++y)
    for (std::int32_t x = 0; x < s.size.x; ++x) hs->SetItem(GridPosition(x, y), static_cast<std::int16_t>(x * 100 - y));
  return true;
}

void Save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  fuzz::WriteFileBytes(path, bytes.data(), bytes.size());
  std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <corpus directory>\n");
    return 2;
  }
  const std::string out = argv[1];
  MakeDir(out);
  for (const char* target : {"read_header_fuzzer", "open_grid_fuzzer", "chunk_decoder_fuzzer", "ascii_import_fuzzer"}) {
    MakeDir(out + "/" + target);
  }

  // Each name serves as both scratch file and corpus file name, so names must be unique or one
  // seed would replace another.
  const std::vector<Seed> seeds = {
      {"plain_long_3x2", {3, 2}, kLongCells, kUncompressed, kContinuous, false, Ramp},
      {"plain_long_1x1", {1, 1}, kLongCells, kUncompressed, kContinuous, false, Ramp},
      {"plain_double_5x4", {5, 4}, kDoubleCells, kUncompressed, kContinuous, false, Fractions},
      {"plain_long_4x3_hillshade", {4, 3}, kLongCells, kUncompressed, kContinuous, true, Mixed},
      {"plain_double_3x3_hillshade", {3, 3}, kDoubleCells, kUncompressed, kContinuous, true, Fractions},
      {"plain_long_2x2_classified", {2, 2}, kLongCells, kUncompressed, kClassified, false, Ramp},
      {"rle_17x9", {17, 9}, kLongCells, kRunLength, kContinuous, false, Mixed},
      {"rle_8x8_zero", {8, 8}, kLongCells, kRunLength, kContinuous, false, Zero},
      {"rle_1x1", {1, 1}, kLongCells, kRunLength, kContinuous, false, Ramp},
      {"rle_40x13", {40, 13}, kLongCells, kRunLength, kContinuous, false, Ramp},
      {"rle_5x5_hillshade", {5, 5}, kLongCells, kRunLength, kContinuous, true, Mixed},
      {"rle_3x3_classified", {3, 3}, kLongCells, kRunLength, kClassified, false, Ramp},
      {"scaled_6x5", {6, 5}, kLongCells, kScaledRunLength, kContinuous, false, Fractions},
      {"scaled_4x4_hillshade", {4, 4}, kLongCells, kScaledRunLength, kContinuous, true, Fractions},
  };

  const std::string work = fuzz::ScratchDir();
  int failures = 0;
  for (const Seed& s : seeds) {
    const std::string path = work + "/" + s.name + ".grid9";
    if (!MakeGrid(s, path)) {
      std::fprintf(stderr, "could not make %s\n", s.name.c_str());
      ++failures;
      continue;
    }
    const std::vector<std::uint8_t> bytes = fuzz::ReadFileBytes(path);
    Save(out + "/open_grid_fuzzer/" + s.name, bytes);
    Save(out + "/read_header_fuzzer/" + s.name, bytes);
    // Six of the fourteen seeds pass this test, giving twelve decoder inputs.
    if (s.compression != kUncompressed && !s.hillshade) {
      for (bool raw : {false, true}) {
        std::vector<std::uint8_t> input;
        if (!fuzz::ChunkInputFromFile(bytes, raw, &input)) {
          std::fprintf(stderr, "could not turn %s into a decoder input\n", s.name.c_str());
          ++failures;
          // Goes on to the other value of raw, not to the next seed.
          continue;
        }
        // The input must rebuild the file's index and words.
        const fuzz::ChunkFile rebuilt = fuzz::BuildChunkFile(input.data(), input.size());
        // Compares total lengths; a mismatch counts as a failure, but the input is still saved.
        if (rebuilt.bytes.size() != bytes.size()) {
          std::fprintf(stderr, "%s does not rebuild\n", s.name.c_str());
          ++failures;
        }
        Save(out + "/chunk_decoder_fuzzer/" + s.name + (raw ? "_raw" : ""), input);
      }
    }
    std::remove(path.c_str());
  }

  // Text grids for gridtool import: whole numbers, fractions with a null
  // code, centre-based bounds with dx and dy, line ends of other systems,
  // and text that must be refused.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"ints_3x2.asc", "ncols 3\nnrows 2\nxllcorner 100\nyllcorner 200\ncellsize 10\n1 2 3\n4 5 6\n"},
      {"floats_nodata_4x3.asc",
       "NCOLS 4\nNROWS 3\nXLLCORNER -10.5\nYLLCORNER 0\nCELLSIZE 0.25\nNODATA_value -9999\n"
       "0.5 1.25 -9999 3e2\n-4 5.5 6 7\n8 -9999 -1e-3 11\n"},
      {"centre_dxdy_2x2.asc", "ncols 2\nnrows 2\nxllcenter 0.5\nyllcenter 0.5\ndx 1\ndy 2\n-2147483648 7\n7 7\n"},
      {"one_cell.asc", "ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n42\n"},
      {"crlf_2x1.asc", "ncols 2\r\nnrows 1\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1\r\n-5 2147483647\r\n"},
      {"too_few_values.asc", "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3\n4 5\n"},
      {"bad_header.asc", "ncols 3\nnrows x\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3\n"},
  };
  // Two of the seven are malformed: one has five numbers for nine cells, the other a letter as its
  // row count.
  for (const auto& t : texts) {
    const std::vector<std::uint8_t> bytes(t.second.begin(), t.second.end());
    Save(out + "/ascii_import_fuzzer/" + t.first, bytes);
  }
  return failures == 0 ? 0 : 1;
}
