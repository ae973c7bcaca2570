// Creates a small grid file, then reads its header back without opening it.
#include <cstdio>
#include <string>

#include <grid9/grid9.h>

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "demo.grid9";
  // Zero-initialised, so the entries past the two set below stay blank. Those two sit at 0 and
  // 100, the ends of the value range passed to CreateGridFile.
  grid9::ColorInflections ramp = {};
  ramp.count = 2;
  ramp.values[0] = 0.0;
  ramp.colors[0] = {0, 128, 0, 0};
  ramp.values[1] = 100.0;
  ramp.colors[1] = {255, 255, 255, 0};
  const grid9::RGBQUAD black = {0, 0, 0, 0};

  grid9::WriteGrid* grid = grid9::CreateGridFile(path.c_str(), grid9::GridPosition(64, 32), 0.0, 100.0,
                                                 grid9::kLongCells, grid9::kRunLength, grid9::kContinuous,
                                                 "EPSG:4326", 0.0, 0.0, 64.0, 32.0, &ramp, 1, black);
  if (grid == nullptr) {
    std::fprintf(stderr, "header_demo: cannot create %s\n", path.c_str());
    return 1;
  }
  {
    grid9::WriteGrideratorPtr cells(grid->GetWriteIterator());
    for (cells->First(); !cells->IsDone(); cells->Next()) {
      const grid9::GridPosition& p = cells->CurrentPosition();
      // Modulo 101 keeps each value within the declared range of 0 to 100. In a 64 × 32 grid the
      // largest sum is 63 + 31 = 94, so it takes effect only if the grid is made larger.
      cells->SetItem(static_cast<std::int32_t>((p.x + p.y) % 101));
    }
  }
  // The grid is deleted before ReadGridHeader goes back to the same path, so the header is read
  // from a file no longer being written.
  delete grid;

  grid9::GridHeader header;
  if (!grid9::ReadGridHeader(path.c_str(), header)) {
    std::fprintf(stderr, "header_demo: cannot read the header of %s\n", path.c_str());
    return 1;
  }
  char coordSys[256];
  header.GetCoordSys(coordSys, sizeof coordSys);
  double minVal = 0, maxVal = 0;
  header.GetMinVal(minVal);
  header.GetMaxVal(maxVal);
  std::printf("%s: %d x %d cells, storage kind %d, values %g .. %g, %s, %d colour entries\n", path.c_str(),
              header.Size().x, header.Size().y, static_cast<int>(header.Compression()), minVal, maxVal, coordSys,
              header.inflections.count);
  return 0;
}
