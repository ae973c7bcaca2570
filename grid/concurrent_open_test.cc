// Several processes opening, reading and hillshading one grid file at once.
// A hillshade opening holds the file exclusively, so openings and header
// reads that meet it fail; but a header that reads is always whole, and an
// open grid always reads the cells and the layer that were written.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

const RGBQUAD kBlack = {0, 0, 0, 0};
const GridPosition kSize(64, 48);
constexpr int kProcesses = 4;
constexpr int kRounds = 150;
const char kCoordSys[] = "EPSG:32633 with a long enough text to span several cache lines of the block";

std::int32_t Cell(std::int32_t x, std::int32_t y) { return (x / 4) * 3 - y; }
std::int16_t Shade(std::int32_t x, std::int32_t y) { return static_cast<std::int16_t>(x * 37 + y); }

// What the children did, counted in memory they share with the test.
struct Counts {
  std::atomic<int> headerReads;
  std::atomic<int> opens;
  std::atomic<int> shades;
  std::atomic<int> refused;
};

// Exit codes of a child: what it saw go wrong.
enum Problem {
  kFine = 0,
  kTornHeader = 1,
  kWrongGrid = 2,
  kWrongCells = 3,
  kWrongLayer = 4,
};

bool WholeHeader(GridHeader& h, CellCompression compression) {
  double a, b, c, d;
  h.GetMBR(a, b, c, d);
  char text[256];
  h.GetCoordSys(text, sizeof text);
  return h.Size() == kSize && h.Compression() == compression && h.DataFormat() == kLongCells &&
         h.minVal == -47.0 && h.maxVal == 45.0 && a == 10.0 && b == 20.0 && c == 30.0 && d == 40.0 &&
         std::strcmp(text, kCoordSys) == 0;
}

Problem CheckOpenGrid(ReadGrid& grid, CellCompression compression) {
  if (grid.Size() != kSize || grid.Compression() != compression) return kWrongGrid;
  double lo = 0, hi = 0;
  grid.GetMinVal(lo);
  grid.GetMaxVal(hi);
  if (lo != -47.0 || hi != 45.0) return kWrongGrid;
  ReadGrideratorPtr cells(grid.GetReadIterator());
  if (cells.operator->() == nullptr) return kWrongGrid;
  for (cells->First(); !cells->IsDone(); cells->Next()) {
    std::int32_t v = 0;
    const GridPosition& p = cells->CurrentPosition();
    if (!cells->GetItem(v) || v != Cell(p.x, p.y)) return kWrongCells;
  }
  // Each hillshade writes the same layer whole before it lets go of the file.
  if (grid.HasHillshade()) {
    for (std::int32_t y = 0; y < kSize.y; ++y) {
      for (std::int32_t x = 0; x < kSize.x; ++x) {
        std::int16_t v = 0;
        if (!grid.GetHSValue(GridPosition(x, y), v) || v != Shade(x, y)) return kWrongLayer;
      }
    }
  }
  return kFine;
}

[[noreturn]] void Race(const std::string& path, CellCompression compression, int id, Counts* counts) {
  for (int round = 0; round < kRounds; ++round) {
    switch ((round + id) % 3) {
      case 0: {
        GridHeader h;
        if (!ReadGridHeader(path.c_str(), h)) {
          ++counts->refused;
        } else {
          if (!WholeHeader(h, compression)) _exit(kTornHeader);
          ++counts->headerReads;
        }
        break;
      }
      case 1: {
        std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
        if (grid == nullptr) {
          ++counts->refused;
        } else {
          const Problem p = CheckOpenGrid(*grid, compression);
          if (p != kFine) _exit(p);
          ++counts->opens;
        }
        break;
      }
      default: {
        // Readers hold the file most of the time: a hillshade tries again
        // a few times to find a moment when none does.
        HillshadeGrid* hs = nullptr;
        std::unique_ptr<ReadGrid> grid;
        for (int attempt = 0; attempt < 50 && grid == nullptr; ++attempt) {
          grid.reset(AddHillshadeToGridFile(path.c_str(), &hs));
          if (grid == nullptr) ++counts->refused;
        }
        if (grid != nullptr) {
          for (std::int32_t y = 0; y < kSize.y; ++y) {
            for (std::int32_t x = 0; x < kSize.x; ++x) hs->SetItem(GridPosition(x, y), Shade(x, y));
          }
          ++counts->shades;
        }
        break;
      }
    }
  }
  _exit(kFine);
}

class ConcurrentOpenTest : public ::testing::TestWithParam<CellCompression> {};

TEST_P(ConcurrentOpenTest, RacingProcessesNeverSeeATornHeader) {
  const CellCompression compression = GetParam();
  testing::TempDir dir;
  const std::string path = dir.File("shared.grid9");
  {
    std::unique_ptr<WriteGrid> grid(CreateGridFile(path.c_str(), kSize, -47.0, 45.0, kLongCells, compression,
                                                   kContinuous, kCoordSys, 10.0, 20.0, 30.0, 40.0, nullptr, 1,
                                                   kBlack));
    ASSERT_NE(grid, nullptr);
    WriteGrideratorPtr cells(grid->GetWriteIterator());
    for (cells->First(); !cells->IsDone(); cells->Next()) {
      cells->SetItem(Cell(cells->CurrentPosition().x, cells->CurrentPosition().y));
    }
  }

  void* shared = mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  Counts* counts = new (shared) Counts{{0}, {0}, {0}, {0}};

  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int id = 0; id < kProcesses; ++id) {
    const pid_t pid = fork();
    if (pid == 0) Race(path, compression, id, counts);
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  const char* problems[] = {"none", "a torn header", "a grid with other header values", "wrong cells",
                            "a wrong hillshade layer"};
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "a racing process died of signal " << WTERMSIG(status);
    const int code = WEXITSTATUS(status);
    EXPECT_EQ(code, kFine) << "a racing process saw " << (code < 5 ? problems[code] : "an unknown problem");
  }
  // Every kind of step got through at some point: the race was run.
  EXPECT_GT(counts->headerReads.load(), 0);
  EXPECT_GT(counts->opens.load(), 0);
  EXPECT_GT(counts->shades.load(), 0);
  std::printf("%d header reads, %d openings, %d hillshades; %d refused while another process held the file\n",
              counts->headerReads.load(), counts->opens.load(), counts->shades.load(), counts->refused.load());
  munmap(shared, sizeof(Counts));

  // Afterwards the file opens with the cells and the layer.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"shared.grid9"});
  std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
  ASSERT_NE(grid, nullptr);
  EXPECT_TRUE(grid->HasHillshade());
  EXPECT_EQ(CheckOpenGrid(*grid, compression), kFine);
}

// A grid that a reader holds open, created anew meanwhile: the reader goes
// on reading the old grid whole. Both storage kinds write the new grid under
// a temporary name and rename it over the file at close, so the reader keeps
// the old file and the next opening finds the new one.
TEST_P(ConcurrentOpenTest, ReplacingAGridThatIsBeingRead) {
  const CellCompression compression = GetParam();
  testing::TempDir dir;
  const std::string path = dir.File("shared.grid9");
  auto create = [&](std::int32_t offset) {
    std::unique_ptr<WriteGrid> grid(CreateGridFile(path.c_str(), kSize, -47.0, 45.0, kLongCells, compression,
                                                   kContinuous, kCoordSys, 10.0, 20.0, 30.0, 40.0, nullptr, 1,
                                                   kBlack));
    if (grid == nullptr) return false;
    WriteGrideratorPtr cells(grid->GetWriteIterator());
    for (cells->First(); !cells->IsDone(); cells->Next()) {
      cells->SetItem(Cell(cells->CurrentPosition().x, cells->CurrentPosition().y) + offset);
    }
    return true;
  };
  auto holds = [](ReadGrid& grid, std::int32_t offset) {
    ReadGrideratorPtr cells(grid.GetReadIterator());
    for (cells->First(); !cells->IsDone(); cells->Next()) {
      std::int32_t v = 0;
      if (!cells->GetItem(v) || v != Cell(cells->CurrentPosition().x, cells->CurrentPosition().y) + offset) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(create(0));

  std::unique_ptr<ReadGrid> reader(OpenGridFile(path.c_str()));
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(create(1));
  EXPECT_TRUE(holds(*reader, 0));
  reader.reset();
  std::unique_ptr<ReadGrid> after(OpenGridFile(path.c_str()));
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(holds(*after, 1));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConcurrentOpenTest, ::testing::Values(kUncompressed, kRunLength),
                         [](const ::testing::TestParamInfo<CellCompression>& info) {
                           return std::string(info.param == kUncompressed ? "Plain" : "Compressed");
                         });

}  // namespace
}  // namespace grid9
