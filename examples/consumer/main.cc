// Writes a small grid through the installed library and reads it back.
#include <cstdio>
#include <string>

#include <grid9/grid9.h>

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "consumer.grid9";
  const grid9::RGBQUAD black = {0, 0, 0, 0};
  grid9::WriteGrid* grid = grid9::CreateGridFile(path.c_str(), grid9::GridPosition(4, 3), 0.0, 11.0,
                                                 grid9::kLongCells, grid9::kUncompressed, grid9::kContinuous, "",
                                                 0.0, 0.0, 4.0, 3.0, nullptr, 1, black);
  if (grid == nullptr) return 1;
  {
    // The inner block ends the griderator's scope before the grid that handed it out is deleted
    // below; the reading half keeps the same order.
    grid9::WriteGrideratorPtr cells(grid->GetWriteIterator());
    std::int32_t v = 0;
    for (cells->First(); !cells->IsDone(); cells->Next()) cells->SetItem(v++);
  }
  // The writer is deleted first, so the path is opened for reading only after this program has
  // finished writing to it.
  delete grid;

  grid9::ReadGrid* read = grid9::OpenGridFile(path.c_str());
  if (read == nullptr) return 1;
  std::int32_t sum = 0;
  {
    grid9::ReadGrideratorPtr cells(read->GetReadIterator());
    for (cells->First(); !cells->IsDone(); cells->Next()) {
      std::int32_t v = 0;
      cells->GetItem(v);
      sum += v;
    }
  }
  delete read;
  std::printf("sum %d\n", sum);
  // The 4 × 3 cells were given 0 to 11, which sum to 11 × 12 / 2 = 66.
  return sum == 66 ? 0 : 1;
}
