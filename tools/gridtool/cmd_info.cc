// gridtool info: what a grid file's header says, and optionally its cells.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <vector>

#include "args.h"
#include "cell_stats.h"
#include "class_table.h"
#include "commands.h"
#include "errors.h"
#include "gdal_io.h"
#include "grid_io.h"
#include "parallel.h"
#include "ramps.h"
#include "text_format.h"

namespace gridtool {

namespace {

// Gathers what is known about one grid file, then prints it as text or as one JSON object. The
// header is read and the whole file checked before anything is printed, so damage is reported in
// place of the facts. The cells are walked only for --stats; otherwise the printers get a null
// statistics pointer and leave that part out. Both printers work from the same gathered facts and
// do not open the file. The class count given to the walk and the one the printers loop over are
// limited in the same way and have to stay equal.
const char kHelp[] =
    "usage: gridtool info FILE [--stats] [--json] [--threads N]\n"
    "\n"
    "Shows what the header of a grid file says: size, cell format, storage kind,\n"
    "class, value range, bounds (x min, y min, x max, y max), coordinate system,\n"
    "colour entries or class descriptions, null colour and hillshade layer; for\n"
    "compressed files also the chunk count and the compression ratio (raw cells\n"
    "to stored index and chunks). The whole file is checked first: its length\n"
    "against its cells or chunk index, and every chunk; a damaged file is\n"
    "reported and the exit status is 1. The file is not changed.\n"
    "\n"
    "  --stats  also walk the cells: real minimum, maximum, mean, standard\n"
    "           deviation, the number of cells without a value, and for a\n"
    "           classified grid the cells of each class\n"
    "  --json   print one JSON object instead of text\n"
    "  --threads  threads for --stats (default: $GRIDTOOL_THREADS, else the\n"
    "           cores, at most 16); the figures are the same with any number\n";

struct Facts {
  std::string path;
  grid9::GridHeader header;
  std::string coordSys;
  std::string coordSysName;  // "" without GDAL or a name
  // Stays 0 when stat fails; the stored size of a compressed file may then come out negative, and
  // no ratio is set.
  std::int64_t fileSize = 0;
  std::int64_t storedBytes = 0;  // index and chunks of a compressed file
  // 0 means there is no ratio to show, as for an uncompressed file.
  double ratio = 0;
};

Facts Gather(const std::string& path) {
  // The values are matched to the fields by position, so a field added to or moved within Facts
  // needs the same change here.
  Facts f{path, ReadHeaderOrFail(path), "", "", 0, 0, 0};
  // A file cut short or damaged is reported here, not shown as sound.
  if (!grid9::CheckGridFile(path.c_str())) Fail(LibraryReason(path + " is damaged"));
  // Room for 255 characters and the terminator, the longest text the import command accepts.
  char text[256];
  f.header.GetCoordSys(text, sizeof text);
  f.coordSys = text;
  f.coordSysName = CoordSysName(f.coordSys);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) f.fileSize = st.st_size;
  grid9::GridHeader& h = f.header;
  if (h.Compression() != grid9::kUncompressed && h.OffsetToIndex() >= 0) {
    // A hillshade layer is not part of the compressed cells, so the count stops at the extended
    // header when there is one. With the index at 1000 and that header at 51000, 50000 bytes are
    // stored.
    const std::int64_t end = h.HasHillshade() ? static_cast<std::int64_t>(h.OffsetToHeaderEx()) : f.fileSize;
    f.storedBytes = end - h.OffsetToIndex();
    // Raw cells are counted at 4 bytes each: 1000 x 1000 cells make 4000000 bytes, and 50000
    // stored bytes give a ratio of 80. Starting with 4.0 keeps the product in floating point,
    // where large grids do not overflow an int.
    const double raw = 4.0 * h.size.x * h.size.y;
    if (f.storedBytes > 0) f.ratio = raw / static_cast<double>(f.storedBytes);
  }
  return f;
}

const char* FormatName(grid9::GridHeader& h) {
  // Tested before the data format, which by itself would not tell scaled codes from plain
  // integers.
  if (h.Compression() == grid9::kScaledRunLength) return "scaled 32-bit codes of floating-point values";
  return h.DataFormat() == grid9::kDoubleCells ? "64-bit floating point" : "32-bit integer";
}

const char* StorageText(grid9::CellCompression c) {
  switch (c) {
    case grid9::kUncompressed: return "plain (uncompressed)";
    case grid9::kRunLength: return "rle (run-length chunks)";
    case grid9::kScaledRunLength: return "scaled (run-length chunks of scaled values)";
  }
  // Reached when the value is none of the three kinds above.
  return "unknown";
}

std::string Description(const grid9::GridHeader& h, int i) {
  // A std::string must not be built from a null pointer, so an absent description becomes empty
  // text. The index is not checked here; callers keep it below the limited count.
  const char* d = h.inflections.descriptions[i];
  return d ? d : "";
}

void PrintText(Facts& f, const CellStats* s) {
  grid9::GridHeader& h = f.header;
  // Empty bounds show as cells of 0 x 0 here; the fallback to 1 that hillshade uses is not
  // applied.
  const double cw = (h.mbr[2] - h.mbr[0]) / h.size.x, ch = (h.mbr[3] - h.mbr[1]) / h.size.y;
  std::printf("file:              %s\n", Printable(f.path).c_str());
  // Widened before multiplying: 100000 x 100000 cells are 10000000000, too many for 32 bits.
  std::printf("size:              %d x %d cells (%lld)\n", h.size.x, h.size.y,
              static_cast<long long>(h.size.x) * h.size.y);
  std::printf("cell format:       %s (%d)\n", FormatName(h), static_cast<int>(h.DataFormat()));
  std::printf("storage:           %s (%d)\n", StorageText(h.Compression()), static_cast<int>(h.Compression()));
  if (h.Compression() != grid9::kUncompressed) {
    std::printf("chunks:            %u\n", h.NumIndexEntries());
    if (f.ratio > 0) std::printf("compression ratio: %.2f : 1 (%lld bytes stored)\n", f.ratio, static_cast<long long>(f.storedBytes));
  }
  std::printf("class:             %s (%d)\n", h.Class() == grid9::kClassified ? "classified" : "continuous",
              static_cast<int>(h.Class()));
  std::printf("value range:       %s .. %s\n", ShortestNumber(h.minVal).c_str(), ShortestNumber(h.maxVal).c_str());
  std::printf("bounds:            x %s .. %s, y %s .. %s (cells %s x %s)\n", ShortestNumber(h.mbr[0]).c_str(),
              ShortestNumber(h.mbr[2]).c_str(), ShortestNumber(h.mbr[1]).c_str(), ShortestNumber(h.mbr[3]).c_str(),
              ShortestNumber(cw).c_str(), ShortestNumber(ch).c_str());
  // The name is added only when it says more than the stored text does.
  if (!f.coordSysName.empty() && f.coordSysName != f.coordSys) {
    std::printf("coordinate system: %s (%s)\n", Printable(f.coordSys).c_str(), Printable(f.coordSysName).c_str());
  } else {
    std::printf("coordinate system: %s\n", f.coordSys.empty() ? "(none)" : Printable(f.coordSys).c_str());
  }
  // A zero or negative count gives no entries, and a larger one is cut to 255, which covers the
  // class values 0 to 254.
  const int count = h.inflections.count > 0 ? std::min<int>(h.inflections.count, 255) : 0;
  if (h.Class() == grid9::kClassified) {
    std::printf("classes:           %d\n", count);
    // For a classified grid the position in the table is the class value, so the values array is
    // not printed. A ramp entry needs it, because there the value says where the colour applies.
    for (int i = 0; i < count; ++i)
      std::printf("  %3d  %s  %s\n", i, grid9::ColorText(h.inflections.colors[i]).c_str(),
                  Printable(Description(h, i)).c_str());
  } else {
    std::printf("colour ramp:       %d entries\n", count);
    for (int i = 0; i < count; ++i)
      std::printf("  %-14s %s\n", ShortestNumber(h.inflections.values[i]).c_str(),
                  grid9::ColorText(h.inflections.colors[i]).c_str());
  }
  std::printf("null cells:        %s (colour %s)\n", h.nullTransparent ? "transparent" : "drawn in the null colour",
              grid9::ColorText(h.nullColor).c_str());
  std::printf("hillshade layer:   %s\n", h.HasHillshade() ? "yes" : "no");
  if (s != nullptr) {
    std::printf("cells with values: %lld of %lld (%lld without a value)\n", static_cast<long long>(s->cells - s->nulls),
                static_cast<long long>(s->cells), static_cast<long long>(s->nulls));
    // Without a single valued cell there is no minimum or mean to show, so these lines are left
    // out.
    if (s->cells > s->nulls) {
      std::printf("real minimum:      %s\n", ShortestNumber(s->minValue).c_str());
      std::printf("real maximum:      %s\n", ShortestNumber(s->maxValue).c_str());
      std::printf("mean:              %.6g\n", s->mean);
      std::printf("std deviation:     %.6g\n", s->StdDev());
    }
    if (h.Class() == grid9::kClassified) {
      std::printf("cells by class:\n");
      for (int i = 0; i < count; ++i)
        std::printf("  %3d  %12lld  %s\n", i, static_cast<long long>(s->classCells[i]),
                    Printable(Description(h, i)).c_str());
      // Shown only when such cells exist, whereas the JSON output gives the figure even when it is
      // 0.
      if (s->unclassified > 0)
        std::printf("  without a class: %lld\n", static_cast<long long>(s->unclassified));
    }
  }
}

void PrintJson(Facts& f, const CellStats* s) {
  grid9::GridHeader& h = f.header;
  // The object is built whole and written with one call. Later members bring their own leading
  // comma, so the file member has to stay first.
  std::string o = "{";
  o += "\"file\": " + JsonString(f.path);
  o += Format(", \"columns\": %d, \"rows\": %d", h.size.x, h.size.y);
  o += Format(", \"cell_format\": %d, \"storage\": %s, \"compression\": %d", static_cast<int>(h.DataFormat()),
              JsonString(StorageName(h.Compression())).c_str(), static_cast<int>(h.Compression()));
  if (h.Compression() != grid9::kUncompressed) {
    o += Format(", \"chunks\": %u", h.NumIndexEntries());
    // The member is present for every compressed file; a missing ratio is passed on as NAN, not as
    // a misleading 0.
    o += ", \"compression_ratio\": " + JsonNumber(f.ratio > 0 ? f.ratio : NAN);
  }
  o += Format(", \"class\": %s", h.Class() == grid9::kClassified ? "\"classified\"" : "\"continuous\"");
  o += ", \"min\": " + JsonNumber(h.minVal) + ", \"max\": " + JsonNumber(h.maxVal);
  // The order is x min, y min, x max, y max, unlike the text output, which pairs the limits of
  // each axis.
  o += ", \"bounds\": [" + JsonNumber(h.mbr[0]) + ", " + JsonNumber(h.mbr[1]) + ", " + JsonNumber(h.mbr[2]) + ", " +
       JsonNumber(h.mbr[3]) + "]";
  o += ", \"coordsys\": " + JsonString(f.coordSys);
  if (!f.coordSysName.empty()) o += ", \"coordsys_name\": " + JsonString(f.coordSysName);
  const int count = h.inflections.count > 0 ? std::min<int>(h.inflections.count, 255) : 0;
  // The array's name and the shape of its entries both depend on the class, so a reader of the
  // JSON should look at the class member first.
  o += h.Class() == grid9::kClassified ? ", \"classes\": [" : ", \"colors\": [";
  for (int i = 0; i < count; ++i) {
    // The comma goes before every entry but the first, since JSON allows none after the last.
    if (i) o += ", ";
    const std::string colour = JsonString(grid9::ColorText(h.inflections.colors[i]));
    if (h.Class() == grid9::kClassified) {
      o += Format("{\"class\": %d, \"color\": %s, \"description\": %s}", i, colour.c_str(),
                  JsonString(Description(h, i)).c_str());
    } else {
      o += "{\"value\": " + JsonNumber(h.inflections.values[i]) + ", \"color\": " + colour + "}";
    }
  }
  o += "]";
  o += Format(", \"null_transparent\": %s, \"null_color\": %s", h.nullTransparent ? "true" : "false",
              JsonString(grid9::ColorText(h.nullColor)).c_str());
  o += Format(", \"hillshade\": %s", h.HasHillshade() ? "true" : "false");
  if (s != nullptr) {
    // When no cell has a value, the four figures are passed as NAN, so their members stay in the
    // object.
    const bool any = s->cells > s->nulls;
    o += Format(", \"stats\": {\"cells\": %lld, \"nulls\": %lld", static_cast<long long>(s->cells),
                static_cast<long long>(s->nulls));
    o += ", \"min\": " + JsonNumber(any ? s->minValue : NAN) + ", \"max\": " + JsonNumber(any ? s->maxValue : NAN);
    o += ", \"mean\": " + JsonNumber(any ? s->mean : NAN) + ", \"stddev\": " + JsonNumber(any ? s->StdDev() : NAN);
    if (h.Class() == grid9::kClassified) {
      o += ", \"class_cells\": [";
      for (int i = 0; i < count; ++i)
        o += Format("%s{\"class\": %d, \"cells\": %lld}", i ? ", " : "", i, static_cast<long long>(s->classCells[i]));
      o += Format("], \"unclassified\": %lld", static_cast<long long>(s->unclassified));
    }
    o += "}";
  }
  o += "}\n";
  std::fputs(o.c_str(), stdout);
}

}  // namespace

int RunInfo(const Arguments& arguments) {
  Args args("info", arguments, {{"stats", false}, {"json", false}, {kThreadsOption, true}});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(1, 1, "FILE");
  const int threads = ThreadCount(args);
  const std::string path = args.Positional()[0];
  Facts facts = Gather(path);
  CellStats stats;
  // Continuous grids have no classes to count and pass 0.
  const int classes = facts.header.Class() == grid9::kClassified && facts.header.inflections.count > 0
                          ? std::min<int>(facts.header.inflections.count, 255)
                          : 0;
  if (args.Has("stats")) stats = WalkCells(path, classes, threads);
  if (args.Has("json")) {
    // Without --stats the structure was never filled, so a null pointer is passed to keep its
    // initial contents from being printed as results.
    PrintJson(facts, args.Has("stats") ? &stats : nullptr);
  } else {
    PrintText(facts, args.Has("stats") ? &stats : nullptr);
  }
  return 0;
}

}  // namespace gridtool
