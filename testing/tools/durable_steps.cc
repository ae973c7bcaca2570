// Writes grids the ways whose durability the tests trace, printing a line
// to standard output after each call that wrote returns:
//
//   durable_steps default|off DIR
//
// "off" turns durable writes off first; "default" leaves the setting alone. In DIR: plain.grid9 is created
// ("created"), given a hillshade layer ("shaded"), given it again in place
// ("reshaded") and given a new colour ramp as gridtool colors does, through
// a plain grid opened for writing ("recoloured"); rle.grid9 is created
// ("compressed") and given a hillshade layer ("compressed shaded"). Then
// big.grid9 and bigrle.grid9, each more than 8 MiB of cells that do not
// compress, are created ("big", "big compressed"): their writeback starts
// while they are written.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <grid9/grid9.h>

namespace {

const grid9::GridPosition kSize(300, 200);

void Say(const char* line) {
  const std::string text = std::string(line) + "\n";
  if (::write(1, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::perror("write");
}

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "durable_steps: %s: %s\n", what, grid9::LastError());
  std::exit(1);
}

// 10 MiB of 32-bit cells, neighbours unequal: run-length words do not
// make them smaller.
const grid9::GridPosition kBigSize(2048, 1280);

// The cells every created grid is given (the tests check them).
std::int32_t BigCell(std::int32_t x, std::int32_t y) { return (x * 7 + y * 3) % 1000; }

void Create(const std::string& path, grid9::CellCompression compression, grid9::GridPosition size = kSize) {
  grid9::WriteGrid* grid = grid9::CreateGridFile(path.c_str(), size, 0, 1000, grid9::kLongCells, compression,
                                                 grid9::kContinuous, "", 0, 0, 300, 200, nullptr, 1,
                                                 grid9::RGBQUAD{0, 0, 0, 0});
  if (grid == nullptr) Die("cannot create");
  std::unique_ptr<grid9::WriteGriderator> cells(grid->GetWriteIterator());
  std::vector<std::int32_t> row(size.x);
  for (std::int32_t y = 0; y < size.y; ++y) {
    for (std::int32_t x = 0; x < size.x; ++x) row[x] = BigCell(x, y);
    if (!cells->MoveTo(grid9::GridPosition(0, y)) || grid9::WriteRun(*cells, row.data(), size.x) != size.x)
      Die("cannot write a row");
  }
  cells.reset();
  // Rows whose writeback has started read back before the close too.
  std::unique_ptr<grid9::ReadGriderator> back(grid->GetReadIterator());
  for (std::int32_t y = 0; y < size.y; ++y) {
    if (!back->MoveTo(grid9::GridPosition(0, y)) || grid9::ReadRun(*back, row.data(), size.x) != size.x)
      Die("cannot read a written row");
    for (std::int32_t x = 0; x < size.x; ++x)
      if (row[x] != BigCell(x, y)) Die("a written cell reads back wrong");
  }
  back.reset();
  if (!grid9::CloseGrid(grid)) Die("cannot close the created grid");
}

void Shade(const std::string& path, std::int16_t value) {
  grid9::HillshadeGrid* layer = nullptr;
  grid9::ReadGrid* grid = grid9::AddHillshadeToGridFile(path.c_str(), &layer);
  if (grid == nullptr) Die("cannot open for a hillshade layer");
  std::vector<std::int16_t> row(kSize.x, value);
  for (std::int32_t y = 0; y < kSize.y; ++y)
    if (!layer->SetItems(grid9::GridPosition(0, y), row.data(), kSize.x)) Die("cannot write the layer");
  if (!grid9::CloseGrid(grid)) Die("cannot close the shaded grid");
}

void Recolour(const std::string& path) {
  auto* grid = new grid9::MemFileGrid(path.c_str(), false, grid9::ReadWrite);
  if (!grid->IsOpen()) Die("cannot open for writing");
  grid9::ColorInflections ramp;
  std::memset(&ramp, 0, sizeof ramp);
  ramp.count = 2;
  ramp.values[0] = 0;
  ramp.values[1] = 1000;
  ramp.colors[1] = grid9::RGBQUAD{255, 255, 255, 0};
  grid->SetColors(ramp);
  if (!grid9::CloseGrid(grid)) Die("cannot close the recoloured grid");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "default") != 0 && std::strcmp(argv[1], "off") != 0)) {
    std::fprintf(stderr, "usage: durable_steps default|off DIR\n");
    return 2;
  }
  if (std::strcmp(argv[1], "off") == 0) grid9::SetDurableWrites(false);
  const std::string plain = std::string(argv[2]) + "/plain.grid9";
  const std::string rle = std::string(argv[2]) + "/rle.grid9";
  Say("start");
  Create(plain, grid9::kUncompressed);
  Say("created");
  Shade(plain, 100);
  Say("shaded");
  Shade(plain, 200);
  Say("reshaded");
  Recolour(plain);
  Say("recoloured");
  Create(rle, grid9::kRunLength);
  Say("compressed");
  Shade(rle, 100);
  Say("compressed shaded");
  Create(std::string(argv[2]) + "/big.grid9", grid9::kUncompressed, kBigSize);
  Say("big");
  Create(std::string(argv[2]) + "/bigrle.grid9", grid9::kRunLength, kBigSize);
  Say("big compressed");
  return 0;
}
