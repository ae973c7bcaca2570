#include "dataset.h"

#include <cmath>
#include <cstring>
#include <string>

#include <cpl_string.h>

#include "colour_text.h"
#include "crs_text.h"
#include "grid_rows.h"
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
      const bool ok = eDataType == GDT_Int32
                          ? WriteRowFrom(*ds->writeCells, row, nBlockXSize, static_cast<std::int32_t*>(data) + at)
                          : WriteRowFrom(*ds->writeCells, row, nBlockXSize, static_cast<double*>(data) + at);
      if (!ok) {
        CPLError(CE_Failure, CPLE_FileIO, "%s: row %d cannot be written: %s", ds->GetDescription(), row,
                 LibraryReason("outside the grid"));
        return CE_Failure;
      }
    }
    return CE_None;
  }

  double GetNoDataValue(int* success) override {
    if (success != nullptr) *success = TRUE;
    return kNoValue;
  }
  CPLErr SetNoDataValue(double value) override {
    if (value == kNoValue) return CE_None;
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
  CPLStringList categories;
  GDALColorTable colours;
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
  if (ds->writable != nullptr) {
    ds->writeCells = ds->writable->GetWriteIterator();
    ds->cells.reset(ds->writeCells);
  } else {
    ds->cells.reset(ds->grid->GetReadIterator());
  }
  if (ds->cells == nullptr) {
    CPLError(CE_Failure, CPLE_OutOfMemory, "%s: no griderator for its cells", path);
    return nullptr;
  }
  // The header the grid itself holds: the file may have changed since the first read.
  grid9::ReadGrid& grid = *ds->grid;
  ds->header = header;
  ds->header.Size(grid.Size());
  ds->header.DataFormat(grid.DataFormat());
  ds->header.Compression(grid.Compression());
  ds->header.Class(grid.Class());
  grid.GetMinVal(ds->header.minVal);
  grid.GetMaxVal(ds->header.maxVal);
  grid.GetMBR(ds->header.mbr[0], ds->header.mbr[1], ds->header.mbr[2], ds->header.mbr[3]);
  grid.GetCoordSys(ds->header.coordSys, sizeof ds->header.coordSys);
  grid.GetColors(&ds->header.inflections);
  ds->header.HasHillshade(grid.HasHillshade());

  ds->eAccess = info->eAccess;
  ds->nRasterXSize = ds->header.Size().x;
  ds->nRasterYSize = ds->header.Size().y;

  // Bounds are (x min, y min, x max, y max); row 0 lies at the north.
  const double* mbr = ds->header.mbr;
  const double cellWidth = (mbr[2] - mbr[0]) / ds->nRasterXSize;
  const double cellHeight = (mbr[3] - mbr[1]) / ds->nRasterYSize;
  if (std::isfinite(cellWidth) && std::isfinite(cellHeight) && cellWidth > 0 && cellHeight > 0) {
    ds->hasTransform = true;
    const double t[6] = {mbr[0], cellWidth, 0, mbr[3], 0, -cellHeight};
    std::memcpy(ds->transform, t, sizeof t);
  }
  // A text that names no coordinate system stays in the metadata only.
  if (!GridTextToCrs(ds->header.coordSys, &ds->srs)) ds->srs.Clear();

  ds->GDALMajorObject::SetMetadataItem("GRID9_STORAGE", StorageName(ds->header.Compression()));
  ds->GDALMajorObject::SetMetadataItem("GRID9_CELL_FORMAT",
                                       ds->header.DataFormat() == grid9::kDoubleCells ? "float64" : "int32");
  ds->GDALMajorObject::SetMetadataItem("GRID9_CLASS",
                                       ds->header.Class() == grid9::kClassified ? "classified" : "continuous");
  if (ds->header.coordSys[0] != '\0') ds->GDALMajorObject::SetMetadataItem("GRID9_COORDSYS", ds->header.coordSys);
  if (ds->header.Class() == grid9::kContinuous && ds->header.inflections.count > 0)
    ds->GDALMajorObject::SetMetadataItem("COLOR_RAMP", RampText(ds->header.inflections).c_str());
  ds->GDALMajorObject::SetMetadataItem(
      "GRID9_NULL_COLOR", ds->header.nullTransparent ? "transparent" : ColourText(ds->header.nullColor).c_str());

  ds->SetBand(1, new Grid9CellBand(ds.get(), info->eAccess));
  if (ds->header.HasHillshade()) ds->SetBand(2, new Grid9HillshadeBand(ds.get()));

  ds->SetDescription(path);
  ds->TryLoadXML();
  return ds.release();
}

Grid9Dataset::~Grid9Dataset() { Close(); }

CPLErr Grid9Dataset::Close() {
  if (grid == nullptr) return CE_None;
  // Blocks still in GDAL's cache reach the grid before it closes.
  FlushCache(true);
  std::lock_guard<std::mutex> hold(lock);
  cells.reset();
  writeCells = nullptr;
  writable = nullptr;
  if (!grid9::CloseGrid(grid.release())) {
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

}  // namespace grid9_gdal
