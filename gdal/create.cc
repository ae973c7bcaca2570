// GDAL's Create: a grid written block by block in any order.
#include <cstring>
#include <memory>
#include <string>

#include <cpl_conv.h>
#include <cpl_string.h>

#include "colour_text.h"
#include "create_copy.h"
#include "dataset.h"
#include "new_grid.h"
#include "reason.h"
#include "vsi_output.h"

namespace grid9_gdal {

std::string AbsolutePath(const char* path) {
  if (!CPLIsFilenameRelative(path)) return path;
  char* here = CPLGetCurrentDir();
  if (here == nullptr) return path;
  const std::string whole = CPLFormFilename(here, path, nullptr);
  CPLFree(here);
  return whole;
}

GDALDataset* Grid9Dataset::Create(const char* requested, int width, int height, int bands, GDALDataType type,
                                  char** options) {
  auto refuse = [requested](const std::string& why) -> GDALDataset* {
    CPLError(CE_Failure, CPLE_NotSupported, "%s: %s", requested, why.c_str());
    return nullptr;
  };
  if (bands != 1) {
    return refuse("Create makes a grid of one band, not " + std::to_string(bands) +
                  " (a hillshade layer comes with CreateCopy, from a band 2 described as \"hillshade\")");
  }
  if (width < 1 || height < 1 || width > 32767 || height > 32767) {
    return refuse("a grid9 grid has 1 to 32767 columns and rows, not " + std::to_string(width) + " x " +
                  std::to_string(height));
  }
  const std::string storage = CPLString(CSLFetchNameValueDef(options, "STORAGE", "plain")).tolower();
  if (storage != "plain" && storage != "rle" && storage != "scaled")
    return refuse("STORAGE must be plain, rle or scaled, not \"" + storage + "\"");
  // Types that widen to a cell without loss; the band then has the cell's type.
  grid9::CellFormat format;
  switch (type) {
    case GDT_Byte:
    case GDT_Int16:
    case GDT_UInt16:
    case GDT_Int32:
      format = grid9::kLongCells;
      break;
    case GDT_Float32:
    case GDT_Float64:
      format = grid9::kDoubleCells;
      break;
    default:
      return refuse(std::string("grid9 cells are Int32 or Float64; ") + GDALGetDataTypeName(type) +
                    " does not fit either without loss");
  }
  const std::string cellType = CPLString(CSLFetchNameValueDef(options, "CELL_TYPE", "auto")).tolower();
  if (cellType == "int") format = grid9::kLongCells;
  else if (cellType == "float") format = grid9::kDoubleCells;
  else if (cellType != "auto") return refuse("CELL_TYPE must be auto, int or float, not \"" + cellType + "\"");
  if (storage == "scaled") format = grid9::kDoubleCells;
  if (storage == "scaled" && cellType == "int")
    return refuse("STORAGE=scaled stores floating-point values; use CELL_TYPE=float or another storage kind");

  grid9::ColorInflections colours;
  std::memset(&colours, 0, sizeof colours);
  if (const char* ramp = CSLFetchNameValue(options, "COLOR_RAMP")) {
    std::string why;
    if (!ParseRamp(ramp, &colours, &why)) return refuse(why);
  }
  unsigned char nullTransparent = 1;
  grid9::RGBQUAD nullColour = {0, 0, 0, 0};
  const char* nullText = CSLFetchNameValue(options, "NULL_COLOR");
  if (nullText != nullptr && !EQUAL(nullText, "transparent")) {
    if (!grid9::ParseColorText(nullText, &nullColour)) return refuse(std::string("NULL_COLOR must be #rrggbb, not \"") + nullText + "\"");
    nullTransparent = 0;
  }

  // A virtual target is written in a local folder and copied at the close.
  std::unique_ptr<VirtualOutput> output;
  if (IsVirtualPath(requested)) {
    output = VirtualOutput::Begin(requested);
    if (output == nullptr) return nullptr;
  }
  // The path as it is now: a change of directory before the close must not
  // move the file.
  const std::string path = output != nullptr ? output->LocalPath() : AbsolutePath(requested);
  // The library writes the grid beside path and renames it at the close. A
  // compressed grid is staged there the same way, and the staging file is
  // dropped once the compressed one is written.
  std::unique_ptr<PlainGrid> grid(
      new PlainGrid(path.c_str(), grid9::GridPosition(width, height), format, colours, nullTransparent, nullColour));
  if (!grid->IsOpen()) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s%s", requested, LibraryReason("the grid file cannot be created"),
             storage == "plain" ? "" : (" (Create stages STORAGE=" + storage + " as a plain grid first)").c_str());
    grid->Abandon();
    return nullptr;
  }
  std::unique_ptr<Grid9Dataset> ds(new Grid9Dataset());
  ds->creating = true;
  ds->writable = grid.get();
  ds->grid = std::move(grid);
  ds->path = path;
  ds->dropLongCrs = CPLFetchBool(options, "DROP_LONG_CRS", false);
  ds->rampOption = CSLFetchNameValue(options, "COLOR_RAMP") != nullptr;
  ds->nullColourOption = nullText != nullptr;
  if (storage != "plain") {
    ds->compressOptions = CSLDuplicate(options);
    ds->compressOptions.SetNameValue("STORAGE", storage.c_str());
  }
  if (!ds->Attach(GA_Update)) {
    ds->writable->Abandon();
    return nullptr;
  }
  if (output != nullptr) ds->SetDescription(requested);
  ds->output = std::move(output);
  return ds.release();
}

bool Grid9Dataset::WriteCompressed() {
  // The staged grid reads through its own band, so the copy takes its cells,
  // no-data value, bounds and coordinate system as any source's.
  return CopyIntoGridFile(path.c_str(), this, FALSE, compressOptions.List(), nullptr, nullptr);
}

}  // namespace grid9_gdal
