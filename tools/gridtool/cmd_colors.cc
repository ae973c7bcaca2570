// gridtool colors: a new colour ramp in a grid file's header.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "args.h"
#include "atomic_output.h"
#include "colour_file.h"
#include "commands.h"
#include "errors.h"
#include "grid_io.h"
#include "interrupt.h"
#include "progress.h"
#include "ramps.h"

namespace gridtool {

namespace {

const char kHelp[] =
    "usage: gridtool colors FILE --ramp NAME | --colors COLORFILE\n"
    "\n"
    "Replaces the colour ramp in the header of FILE, a continuous grid; its cells,\n"
    "bounds, coordinate system and hillshade layer stay as they are. A plain grid\n"
    "gets its new header in place; a compressed one is copied, cells unchanged,\n"
    "into a new file beside it that takes its name once complete. When anything\n"
    "fails, FILE stays as it was.\n"
    "\n"
    "  --ramp NAME      a built-in ramp over the header's value range: terrain,\n"
    "                   gray, heat, ocean, viridis, rainbow\n"
    "  --colors FILE    a colour file of gdaldem color-relief: lines\n"
    "                   'VALUE RED GREEN BLUE [ALPHA]', VALUE a number, a\n"
    "                   percentage of the header's range (50%) or nv; # starts a\n"
    "                   comment. At most 255 value lines. The header keeps no\n"
    "                   alpha: value entries are stored opaque; an nv line sets\n"
    "                   the null colour (transparent when its alpha is 0)\n";

// The new ramp, and the null colour when the colour file names one.
struct NewColours {
  grid9::ColorInflections ramp;
  bool setsNull = false;
  bool nullTransparent = false;
  grid9::RGBQUAD nullColour = {0, 0, 0, 0};
};

NewColours ChooseColours(const Args& args, grid9::GridHeader& header) {
  NewColours c;
  // Cleared for both branches below, so that the descriptions and the entries past count are null
  // or zero.
  std::memset(&c.ramp, 0, sizeof c.ramp);
  if (args.Has("ramp")) {
    MakeRamp(args.Choice("ramp", RampNames()[0], RampNames()), header.minVal, header.maxVal, &c.ramp);
    return c;
  }
  const std::string file = args.Text("colors", "");
  ColourTable table = ReadColourFile(file, header.minVal, header.maxVal);
  // Checked before the size is narrowed to 16 bits and before the loop fills the ramp's arrays.
  if (table.stops.size() > 255)
    Fail(Format("%s holds %zu colours; a grid file's header holds at most 255", file.c_str(), table.stops.size()));
  // Stable, so lines with the same value keep their order in the file: a sharp step written as 10
  // red, then 10 blue, stays red first.
  std::stable_sort(table.stops.begin(), table.stops.end(),
                   [](const ColourStop& a, const ColourStop& b) { return a.value < b.value; });
  c.ramp.count = static_cast<std::int16_t>(table.stops.size());
  for (std::size_t i = 0; i < table.stops.size(); ++i) {
    const Rgba& rgba = table.stops[i].colour;
    c.ramp.values[i] = table.stops[i].value;
    // The header's colours are stored blue first, with 0 in the last byte whatever the alpha: red
    // 255, green 128, blue 0 becomes {0, 128, 255, 0}.
    c.ramp.colors[i] = {rgba.b, rgba.g, rgba.r, 0};
  }
  if (table.hasNoValue) {
    c.setsNull = true;
    // Only an alpha of exactly 0 makes nulls transparent; 1 to 255 all give an opaque null colour.
    c.nullTransparent = table.noValue.a == 0;
    c.nullColour = {table.noValue.b, table.noValue.g, table.noValue.r, 0};
  }
  return c;
}

void Apply(const NewColours& c, grid9::WriteGrid& grid) {
  grid.SetColors(c.ramp);
  // After a built-in ramp, or a colour file without an nv line, the grid keeps the null colour and
  // transparency it had.
  if (!c.setsNull) return;
  grid.SetNullColor(c.nullColour);  // keeps the colour for a transparent null too
  if (c.nullTransparent) grid.SetNullTransparent();
}

// A plain grid opened for writing writes its header back when it closes.
void RewritePlain(const std::string& path, const NewColours& colours) {
  NoteGridOpened();
  OpenedGrid grid(new grid9::MemFileGrid(path.c_str(), false, grid9::ReadWrite));
  if (!grid->IsOpen()) {
    // The reason is fetched while the grid still exists, so that destroying it cannot change the
    // library's answer.
    const std::string reason = LibraryReason("is it read-only, or in use?");
    grid.reset();
    Fail("cannot open " + path + " for writing: " + reason);
  }
  StopIfInterrupted();
  Apply(colours, *static_cast<grid9::MemFileGrid*>(grid.get()));
  // The header is written on closing, so a failed write shows up only here; leaving the close to
  // the destructor would lose the error.
  CloseOrFail(std::move(grid), path);
}

// A compressed grid is copied code for code (scaled codes too, so no value
// moves) into a new grid with the new header, beside the old one.
void RewriteCompressed(const std::string& path, grid9::GridHeader& source, const NewColours& colours) {
  // Declared before the grids, so that when a failure unwinds the function they are closed first
  // and this is destroyed last.
  PendingOutput output(path);
  OpenedGrid from = OpenOrFail(path);
  // OpenOrFail returns a general grid, while the iterator below needs the compressed class, so the
  // type is checked at run time.
  auto* fromGrid = dynamic_cast<grid9::CompressedMemFileGrid*>(from.get());
  if (fromGrid == nullptr) Fail("cannot read the cells of " + path);
  const grid9::GridPosition size = from->Size();
  grid9::GridHeader target = source;
  {
    CreatedGrid copy = CreateOrFail(output.TempPath(), path, target);
    Apply(colours, *copy);
    auto* toGrid = dynamic_cast<grid9::CompressedMemFileGrid*>(&*copy);
    if (toGrid == nullptr) Fail("cannot write the cells of " + path);
    {
      // The inner scope ends both iterators before copy is closed, as they work on the grids they
      // were made from.
      grid9::CompressedMemFileLongGriderator read(*fromGrid);
      grid9::CompressedMemFileLongGriderator write(*toGrid);
      std::vector<std::int32_t> row(static_cast<std::size_t>(size.x));
      Progress progress("colors", size.y);
      for (std::int32_t y = 0; y < size.y; ++y) {
        if (!grid9::ReadRow(read, y, row.data(), size.x)) FailRead(path);
        if (!grid9::WriteRow(write, y, row.data(), size.x))
          Fail("cannot write the cells of " + path + ": " + LibraryReason("a value was refused"));
        progress.Update(y + 1);
      }
    }
    // The copy has to be complete and closed here because the hillshade step opens the same
    // temporary path again.
    copy.Close();
  }
  if (from->HasHillshade()) {
    grid9::HillshadeGrid* layer = nullptr;
    // The layer pointer is not freed here, and it is used only while shaded is held; the grid is
    // then closed explicitly so that a late write error is reported.
    OpenedGrid shaded = AddHillshadeOrFail(output.TempPath(), path, &layer);
    std::vector<std::int16_t> row(static_cast<std::size_t>(size.x));
    for (std::int32_t y = 0; y < size.y; ++y) {
      if (!from->GetHSValues(grid9::GridPosition(0, y), row.data(), size.x)) FailRead(path);
      if (!layer->SetItems(grid9::GridPosition(0, y), row.data(), size.x))
        Fail("cannot write the hillshade layer of " + path + ": " + LibraryReason("a value was refused"));
    }
    CloseOrFail(std::move(shaded), path);
  }
  // Source and target have the same path, so the old file is closed before the new one takes its
  // name; some systems refuse to replace an open file.
  from.reset();
  output.Commit();
}

}  // namespace

int RunColors(const Arguments& arguments) {
  Args args("colors", arguments, {{"ramp", true}, {"colors", true}});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(1, 1, "FILE");
  // The two are equal when both or neither were given, so one test refuses both cases.
  if (args.Has("ramp") == args.Has("colors")) args.Usage("give one of --ramp and --colors");
  // Checks the ramp's name before the grid is read; ChooseColours asks for it again to use it.
  if (args.Has("ramp")) args.Choice("ramp", RampNames()[0], RampNames());
  const std::string path = args.Positional()[0];
  grid9::GridHeader header = ReadHeaderOrFail(path);
  if (header.Class() == grid9::kClassified)
    Fail(path + " is a classified grid: its colours are its classes' colours, not a ramp");
  // The colours are settled before either rewrite starts, so an unreadable or overlong colour file
  // fails while FILE is untouched. The header must be read first because percentages and built-in
  // ramps are laid over its value range.
  const NewColours colours = ChooseColours(args, header);
  if (header.Compression() == grid9::kUncompressed) {
    RewritePlain(path, colours);
  } else {
    RewriteCompressed(path, header, colours);
  }
  return 0;
}

}  // namespace gridtool
