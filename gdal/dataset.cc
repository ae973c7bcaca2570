#include "dataset.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <cpl_string.h>

#include "colour_text.h"
#include "crs_text.h"
#include "grid_rows.h"
#include "new_grid.h"
#include "reason.h"

namespace grid9_gdal {

namespace {

constexpr double kNoValue = -2147483648.0;

const char* StorageName(grid9::CellCompression c) {
  switch (c) {
    case grid9::kUncompressed: return "plain";
    case grid9::kRunLength: return "rle";
    case grid9::kScaledRunLength: return "scaled";
  }
  return "unknown";
}

// Cells are read as doubles where the stored integers stand for other values.
bool FloatCells(grid9::GridHeader& h) {
  return h.DataFormat() == grid9::kDoubleCells || h.Compression() == grid9::kScaledRunLength;
}

// Compressed grids decode four rows at a time: one GDAL block per chunk.
int RowsPerBlock(grid9::GridHeader& h) { return h.Compression() == grid9::kUncompressed ? 1 : 4; }

const char kNotReadable[] = "not a readable grid9 file (damaged, or held by another program)";

}  // namespace

// Band 1: the cells.
class Grid9CellBand final : public GDALPamRasterBand {
 public:
  Grid9CellBand(Grid9Dataset* ds, GDALAccess access) {
    poDS = ds;
    nBand = 1;
    eAccess = access;
    eDataType = FloatCells(ds->header) ? GDT_Float64 : GDT_Int32;
    nRasterXSize = ds->GetRasterXSize();
    nRasterYSize = ds->GetRasterYSize();
    nBlockXSize = nRasterXSize;
    nBlockYSize = RowsPerBlock(ds->header);
    if (ds->header.Class() == grid9::kClassified) {
      for (int i = 0; i < ds->header.inflections.count && i < 255; ++i) {
        const char* text = ds->header.inflections.descriptions[i];
        categories.AddString(text != nullptr ? text : "");
        const grid9::RGBQUAD& c = ds->header.inflections.colors[i];
        const GDALColorEntry entry = {c.rgbRed, c.rgbGreen, c.rgbBlue, 255};
        colours.SetColorEntry(i, &entry);
      }
    }
  }

  CPLErr IReadBlock(int, int blockY, void* data) override {
    Grid9Dataset* ds = static_cast<Grid9Dataset*>(poDS);
    std::lock_guard<std::mutex> hold(ds->lock);
    for (int i = 0; i < nBlockYSize; ++i) {
      const int row = blockY * nBlockYSize + i;
      bool ok = true;
      if (eDataType == GDT_Int32) {
        std::int32_t* out = static_cast<std::int32_t*>(data) + static_cast<std::size_t>(i) * nBlockXSize;
        if (row < nRasterYSize) ok = ReadRowInto(*ds->cells, row, nBlockXSize, out);
        else std::memset(out, 0, sizeof(std::int32_t) * nBlockXSize);
      } else {
        double* out = static_cast<double*>(data) + static_cast<std::size_t>(i) * nBlockXSize;
        if (row < nRasterYSize) ok = ReadRowInto(*ds->cells, row, nBlockXSize, out);
        else std::memset(out, 0, sizeof(double) * nBlockXSize);
      }
      if (!ok) {
        // A damaged chunk refuses its cells; the library names the chunk.
        CPLError(CE_Failure, CPLE_FileIO, "%s: row %d cannot be read: %s", ds->GetDescription(), row,
                 LibraryReason("outside the grid"));
        return CE_Failure;
      }
    }
    return CE_None;
  }

  // Whole rows read in the band's own type go straight from the grid into
  // the caller's buffer, without passing through GDAL's block cache. Only
  // read-only: a writable dataset may hold written blocks in that cache.
  CPLErr IRasterIO(GDALRWFlag rw, int x, int y, int w, int h, void* buffer, int bufW, int bufH, GDALDataType bufType,
                   GSpacing pixelSpace, GSpacing lineSpace, GDALRasterIOExtraArg* extra) override {
    const GSpacing cellBytes = GDALGetDataTypeSizeBytes(eDataType);
    if (rw != GF_Read || eAccess != GA_ReadOnly || x != 0 || w != nRasterXSize || bufW != w || bufH != h ||
        bufType != eDataType || pixelSpace != cellBytes || lineSpace != cellBytes * w || y < 0 || h < 1 ||
        y + h > nRasterYSize) {
      return GDALPamRasterBand::IRasterIO(rw, x, y, w, h, buffer, bufW, bufH, bufType, pixelSpace, lineSpace, extra);
    }
    Grid9Dataset* ds = static_cast<Grid9Dataset*>(poDS);
    std::lock_guard<std::mutex> hold(ds->lock);
    for (int i = 0; i < h; ++i) {
      char* out = static_cast<char*>(buffer) + i * lineSpace;
      const bool ok = eDataType == GDT_Int32
                          ? ReadRowInto(*ds->cells, y + i, w, reinterpret_cast<std::int32_t*>(out))
                          : ReadRowInto(*ds->cells, y + i, w, reinterpret_cast<double*>(out));
      if (!ok) {
        CPLError(CE_Failure, CPLE_FileIO, "%s: row %d cannot be read: %s", ds->GetDescription(), y + i,
                 LibraryReason("outside the grid"));
        return CE_Failure;
      }
    }
    return CE_None;
  }

  CPLErr IWriteBlock(int, int blockY, void* data) override {
    Grid9Dataset* ds = static_cast<Grid9Dataset*>(poDS);
    std::lock_guard<std::mutex> hold(ds->lock);
    if (ds->writeCells == nullptr) {
      CPLError(CE_Failure, CPLE_NoWriteAccess, "%s is open read-only", ds->GetDescription());
      return CE_Failure;
    }
    for (int i = 0; i < nBlockYSize; ++i) {
      const int row = blockY * nBlockYSize + i;
      if (row >= nRasterYSize) break;
      const std::size_t at = static_cast<std::size_t>(i) * nBlockXSize;
      bool ok;
      if (eDataType == GDT_Int32) {
        const std::int32_t* in = static_cast<const std::int32_t*>(data) + at;
        ok = WriteRowFrom(*ds->writeCells, row, nBlockXSize, ds->created != nullptr ? MapNoData(in) : in);
      } else {
        const double* in = static_cast<const double*>(data) + at;
        ok = WriteRowFrom(*ds->writeCells, row, nBlockXSize, ds->created != nullptr ? MapNoData(in) : in);
      }
      if (!ok) {
        CPLError(CE_Failure, CPLE_FileIO, "%s: row %d cannot be written: %s", ds->GetDescription(), row,
                 LibraryReason("outside the grid"));
        ds->writeFailed = true;
        return CE_Failure;
      }
    }
    return CE_None;
  }

  // Until a created grid is closed, its writer sees its own value back.
  double GetNoDataValue(int* success) override {
    if (success != nullptr) *success = TRUE;
    return hasWriterNoData ? writerNoData : kNoValue;
  }
  // A grid being created takes the writer's no-data value (NaN included)
  // and stores those cells as cells without a value.
  CPLErr SetNoDataValue(double value) override {
    if (value == kNoValue) return CE_None;
    if (static_cast<Grid9Dataset*>(poDS)->created != nullptr) {
      hasWriterNoData = true;
      writerNoData = value;
      return CE_None;
    }
    CPLError(CE_Failure, CPLE_NotSupported, "grid9 cells without a value always hold -2147483648");
    return CE_Failure;
  }
  double GetMinimum(int* success) override {
    if (success != nullptr) *success = TRUE;
    return static_cast<Grid9Dataset*>(poDS)->header.minVal;
  }
  double GetMaximum(int* success) override {
    if (success != nullptr) *success = TRUE;
    return static_cast<Grid9Dataset*>(poDS)->header.maxVal;
  }
  char** GetCategoryNames() override {
    return categories.empty() ? GDALPamRasterBand::GetCategoryNames() : categories.List();
  }
  GDALColorTable* GetColorTable() override {
    return categories.empty() ? GDALPamRasterBand::GetColorTable() : &colours;
  }
  GDALColorInterp GetColorInterpretation() override {
    return categories.empty() ? GCI_GrayIndex : GCI_PaletteIndex;
  }

 private:
  // The row with the writer's no-data value and NaN replaced by the grid's
  // code for a cell without a value.
  const std::int32_t* MapNoData(const std::int32_t* in) {
    if (!hasWriterNoData) return in;
    ints.assign(in, in + nBlockXSize);
    for (std::int32_t& v : ints)
      if (v == writerNoData) v = grid9::kNoValue;
    return ints.data();
  }
  const double* MapNoData(const double* in) {
    doubles.assign(in, in + nBlockXSize);
    for (double& v : doubles)
      if (std::isnan(v) || (hasWriterNoData && v == writerNoData)) v = grid9::kNoValueDouble;
    return doubles.data();
  }

  CPLStringList categories;
  GDALColorTable colours;
  bool hasWriterNoData = false;
  double writerNoData = 0;
  std::vector<std::int32_t> ints;  // a row being mapped, kept for the next
  std::vector<double> doubles;
};

// Band 2: the hillshade layer, read-only.
class Grid9HillshadeBand final : public GDALPamRasterBand {
 public:
  explicit Grid9HillshadeBand(Grid9Dataset* ds) {
    poDS = ds;
    nBand = 2;
    eAccess = GA_ReadOnly;
    eDataType = GDT_Int16;
    nRasterXSize = ds->GetRasterXSize();
    nRasterYSize = ds->GetRasterYSize();
    nBlockXSize = nRasterXSize;
    nBlockYSize = 1;
    GDALMajorObject::SetDescription("hillshade");
  }

  CPLErr IReadBlock(int, int blockY, void* data) override {
    Grid9Dataset* ds = static_cast<Grid9Dataset*>(poDS);
    std::lock_guard<std::mutex> hold(ds->lock);
    if (!ReadHillshadeRowInto(*ds->grid, blockY, nBlockXSize, static_cast<std::int16_t*>(data))) {
      CPLError(CE_Failure, CPLE_FileIO, "%s: hillshade row %d cannot be read", ds->GetDescription(), blockY);
      return CE_Failure;
    }
    return CE_None;
  }

  CPLErr IWriteBlock(int, int, void*) override {
    CPLError(CE_Failure, CPLE_NoWriteAccess, "%s: the hillshade layer is read-only through GDAL",
             poDS->GetDescription());
    return CE_Failure;
  }

  GDALColorInterp GetColorInterpretation() override { return GCI_GrayIndex; }
};

int Grid9Dataset::Identify(GDALOpenInfo* info) {
  // The header block starts with the id text "Grid9" and its NUL.
  return info->nHeaderBytes >= 80 && std::memcmp(info->pabyHeader, "Grid9", 6) == 0;
}

GDALDataset* Grid9Dataset::Open(GDALOpenInfo* info) {
  if (!Identify(info)) return nullptr;
  const char* path = info->pszFilename;
  if (STARTS_WITH(path, "/vsi")) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: grid9 files are opened from the file system only", path);
    return nullptr;
  }
  grid9::GridHeader header;
  if (!grid9::ReadGridHeader(path, header)) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path, LibraryReason(kNotReadable));
    return nullptr;
  }
  const bool update = info->eAccess == GA_Update;
  if (update && header.Compression() != grid9::kUncompressed) {
    CPLError(CE_Failure, CPLE_NotSupported,
             "%s: only plain grids open for update; this one is stored as %s (open it read-only)", path,
             StorageName(header.Compression()));
    return nullptr;
  }
  if (header.Size().x <= 0 || header.Size().y <= 0) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: the grid has no cells (%d x %d)", path, header.Size().x,
             header.Size().y);
    return nullptr;
  }

  std::unique_ptr<Grid9Dataset> ds(new Grid9Dataset());
  if (update) {
    std::unique_ptr<grid9::MemFileGrid> grid(new grid9::MemFileGrid(path, false, grid9::ReadWrite));
    if (!grid->IsOpen()) {
      CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path, LibraryReason(kNotReadable));
      return nullptr;
    }
    ds->writable = grid.get();
    ds->grid = std::move(grid);
  } else {
    ds->grid.reset(grid9::OpenGridFile(path));
    if (ds->grid == nullptr) {
      CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path, LibraryReason(kNotReadable));
      return nullptr;
    }
  }
  ds->header = header;
  if (!ds->Attach(path, info->eAccess)) return nullptr;
  ds->TryLoadXML();
  return ds.release();
}

bool Grid9Dataset::Attach(const char* path, GDALAccess access) {
  if (writable != nullptr) {
    writeCells = writable->GetWriteIterator();
    cells.reset(writeCells);
  } else {
    cells.reset(grid->GetReadIterator());
  }
  if (cells == nullptr) {
    CPLError(CE_Failure, CPLE_OutOfMemory, "%s: no griderator for its cells", path);
    return false;
  }
  // The header the grid itself holds: the file may have changed since the first read.
  grid9::ReadGrid& grid = *this->grid;
  header.Size(grid.Size());
  header.DataFormat(grid.DataFormat());
  header.Compression(grid.Compression());
  header.Class(grid.Class());
  grid.GetMinVal(header.minVal);
  grid.GetMaxVal(header.maxVal);
  grid.GetMBR(header.mbr[0], header.mbr[1], header.mbr[2], header.mbr[3]);
  grid.GetCoordSys(header.coordSys, sizeof header.coordSys);
  grid.GetColors(&header.inflections);
  grid.GetNullColor(&header.nullTransparent, &header.nullColor);
  header.HasHillshade(grid.HasHillshade());

  eAccess = access;
  nRasterXSize = header.Size().x;
  nRasterYSize = header.Size().y;

  // Bounds are (x min, y min, x max, y max); row 0 lies at the north.
  const double* mbr = header.mbr;
  const double cellWidth = (mbr[2] - mbr[0]) / nRasterXSize;
  const double cellHeight = (mbr[3] - mbr[1]) / nRasterYSize;
  if (std::isfinite(cellWidth) && std::isfinite(cellHeight) && cellWidth > 0 && cellHeight > 0) {
    hasTransform = true;
    const double t[6] = {mbr[0], cellWidth, 0, mbr[3], 0, -cellHeight};
    std::memcpy(transform, t, sizeof t);
  }
  // A text that names no coordinate system stays in the metadata only.
  if (!GridTextToCrs(header.coordSys, &srs)) srs.Clear();

  GDALMajorObject::SetMetadataItem("GRID9_STORAGE", StorageName(header.Compression()));
  GDALMajorObject::SetMetadataItem("GRID9_CELL_FORMAT",
                                   header.DataFormat() == grid9::kDoubleCells ? "float64" : "int32");
  GDALMajorObject::SetMetadataItem("GRID9_CLASS", header.Class() == grid9::kClassified ? "classified" : "continuous");
  if (header.coordSys[0] != '\0') GDALMajorObject::SetMetadataItem("GRID9_COORDSYS", header.coordSys);
  if (header.Class() == grid9::kContinuous && header.inflections.count > 0)
    GDALMajorObject::SetMetadataItem("COLOR_RAMP", RampText(header.inflections).c_str());
  GDALMajorObject::SetMetadataItem(
      "GRID9_NULL_COLOR", header.nullTransparent ? "transparent" : ColourText(header.nullColor).c_str());

  SetBand(1, new Grid9CellBand(this, access));
  if (header.HasHillshade()) SetBand(2, new Grid9HillshadeBand(this));

  SetDescription(path);
  return true;
}

Grid9Dataset::~Grid9Dataset() { Close(); }

CPLErr Grid9Dataset::Close() {
  if (grid == nullptr) return CE_None;
  // Blocks still in GDAL's cache reach the grid before it closes.
  FlushCache(true);
  std::lock_guard<std::mutex> hold(lock);
  bool ranged = true;
  if (created != nullptr) {
    // A grid whose cells could not all be written or read back is not given
    // the name.
    if (writeFailed) {
      CPLError(CE_Failure, CPLE_FileIO, "%s: not written, because some of its cells could not be",
               GetDescription());
      ranged = false;
    } else {
      ranged = SetRangeFromCells();
    }
    if (!ranged) created->Abandon();
  }
  cells.reset();
  writeCells = nullptr;
  writable = nullptr;
  created = nullptr;
  const bool closed = grid9::CloseGrid(grid.release());
  if (!ranged) return CE_Failure;
  if (!closed) {
    CPLError(CE_Failure, CPLE_FileIO, "%s: %s", GetDescription(), LibraryReason("the grid could not be closed"));
    return CE_Failure;
  }
  return CE_None;
}

CPLErr Grid9Dataset::GetGeoTransform(double* out) {
  if (!hasTransform) return GDALPamDataset::GetGeoTransform(out);
  std::memcpy(out, transform, sizeof transform);
  return CE_None;
}

const OGRSpatialReference* Grid9Dataset::GetSpatialRef() const {
  return srs.IsEmpty() ? GDALPamDataset::GetSpatialRef() : &srs;
}

bool Grid9Dataset::SetRangeFromCells() {
  const int width = nRasterXSize;
  bool any = false;
  double lo = 0, hi = 0;
  auto take = [&](double v) {
    if (std::isnan(v) || v == grid9::kNoValueDouble) return;
    if (!any || v < lo) lo = v;
    if (!any || v > hi) hi = v;
    any = true;
  };
  const bool doubles = header.DataFormat() == grid9::kDoubleCells;
  std::vector<double> asDoubles(doubles ? width : 0);
  std::vector<std::int32_t> asInts(doubles ? 0 : width);
  for (int y = 0; y < nRasterYSize; ++y) {
    const bool ok = doubles ? ReadRowInto(*cells, y, width, asDoubles.data())
                            : ReadRowInto(*cells, y, width, asInts.data());
    if (!ok) {
      CPLError(CE_Failure, CPLE_FileIO, "%s: row %d cannot be read back: %s", GetDescription(), y,
               LibraryReason("outside the grid"));
      return false;
    }
    if (doubles) {
      for (double v : asDoubles) take(v);
    } else {
      for (std::int32_t v : asInts)
        if (v != grid9::kNoValue) take(v);
    }
  }
  created->SetRange(lo, hi);
  return true;
}

GDALDataset* Grid9Dataset::Create(const char* path, int width, int height, int bands, GDALDataType type,
                                  char** options) {
  auto refuse = [path](const std::string& why) -> GDALDataset* {
    CPLError(CE_Failure, CPLE_NotSupported, "%s: %s", path, why.c_str());
    return nullptr;
  };
  if (STARTS_WITH(path, "/vsi")) return refuse("grid9 files are written to the file system only");
  if (bands != 1) {
    return refuse("Create makes a grid of one band, not " + std::to_string(bands) +
                  " (a hillshade layer comes with CreateCopy, from a band 2 described as \"hillshade\")");
  }
  if (width < 1 || height < 1 || width > 32767 || height > 32767) {
    return refuse("a grid9 grid has 1 to 32767 columns and rows, not " + std::to_string(width) + " x " +
                  std::to_string(height));
  }
  const std::string storage = CPLString(CSLFetchNameValueDef(options, "STORAGE", "plain")).tolower();
  if (storage != "plain") {
    return refuse("Create writes plain grids only; STORAGE=" + storage +
                  " is written by CreateCopy (gdal_translate -of GRID9 -co STORAGE=" + storage + ")");
  }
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
    if (!ParseColour(nullText, &nullColour)) return refuse(std::string("NULL_COLOR must be #rrggbb, not \"") + nullText + "\"");
    nullTransparent = 0;
  }

  // The library writes the grid beside path and renames it at the close.
  std::unique_ptr<NewPlainGrid> grid(
      new NewPlainGrid(path, grid9::GridPosition(width, height), format, colours, nullTransparent, nullColour));
  if (!grid->IsOpen()) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path, LibraryReason("the grid file cannot be created"));
    grid->Abandon();
    return nullptr;
  }
  std::unique_ptr<Grid9Dataset> ds(new Grid9Dataset());
  ds->created = grid.get();
  ds->writable = grid.get();
  ds->grid = std::move(grid);
  ds->dropLongCrs = CPLFetchBool(options, "DROP_LONG_CRS", false);
  if (!ds->Attach(path, GA_Update)) {
    ds->created->Abandon();
    return nullptr;
  }
  return ds.release();
}

CPLErr Grid9Dataset::SetGeoTransform(double* t) {
  if (created == nullptr) return GDALPamDataset::SetGeoTransform(t);
  if (t[2] != 0 || t[4] != 0 || !(t[1] > 0) || !(t[5] < 0)) {
    CPLError(CE_Failure, CPLE_NotSupported,
             "%s: grid9 grids are north-up with row 0 at the north; this geotransform is rotated or flipped",
             GetDescription());
    return CE_Failure;
  }
  std::lock_guard<std::mutex> hold(lock);
  std::memcpy(transform, t, sizeof transform);
  hasTransform = true;
  // Bounds are (x min, y min, x max, y max).
  created->SetBounds(t[0], t[3] + nRasterYSize * t[5], t[0] + nRasterXSize * t[1], t[3]);
  return CE_None;
}

CPLErr Grid9Dataset::SetSpatialRef(const OGRSpatialReference* crs) {
  if (created == nullptr) return GDALPamDataset::SetSpatialRef(crs);
  std::string text;
  if (crs != nullptr && !crs->IsEmpty()) {
    std::string why;
    if (!CrsToGridText(*crs, &text, &why)) {
      if (!dropLongCrs) {
        CPLError(CE_Failure, CPLE_NotSupported, "%s: %s (creation option DROP_LONG_CRS=YES writes the grid without it)",
                 GetDescription(), why.c_str());
        return CE_Failure;
      }
      CPLError(CE_Warning, CPLE_AppDefined, "%s: %s; written without a coordinate system", GetDescription(),
               why.c_str());
      text.clear();
    }
  }
  std::lock_guard<std::mutex> hold(lock);
  created->SetCoordSys(text.c_str());
  if (text.empty() || !GridTextToCrs(text.c_str(), &srs)) srs.Clear();
  GDALMajorObject::SetMetadataItem("GRID9_COORDSYS", text.empty() ? nullptr : text.c_str());
  return CE_None;
}

}  // namespace grid9_gdal
