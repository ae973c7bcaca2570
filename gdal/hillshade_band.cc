/*
 * Serves the hillshade layer to GDAL one row per block, with a mask computed from the grid's cells
 * instead of the layer. Both bands read through the dataset's open grid, so each read holds the
 * dataset's lock. Writes are refused with an error.
 */
#include "hillshade_band.h"

#include <cstdint>
#include <mutex>

#include <grid9/grid9.h>

#include "dataset.h"
#include "grid_rows.h"
#include "reason.h"

namespace grid9_gdal {

// The size is copied from the dataset here, so the dataset must know its raster size before it
// creates its bands.
Grid9CellMaskBand::Grid9CellMaskBand(Grid9Dataset* ds) {
  poDS = ds;
  nBand = 0;
  eAccess = GA_ReadOnly;
  eDataType = GDT_Byte;
  nRasterXSize = ds->GetRasterXSize();
  nRasterYSize = ds->GetRasterYSize();
  nBlockXSize = nRasterXSize;
  nBlockYSize = 1;
}

CPLErr Grid9CellMaskBand::IReadBlock(int, int blockY, void* data) {
  Grid9Dataset* ds = static_cast<Grid9Dataset*>(poDS);
  // The lock covers the griderator, whose position moves with each row read, and the shared row
  // buffer.
  std::lock_guard<std::mutex> hold(ds->lock);
  row.resize(nBlockXSize);
  if (!ReadRowInto(*ds->cells, blockY, nBlockXSize, row.data())) {
    CPLError(CE_Failure, CPLE_FileIO, "%s: row %d cannot be read: %s", ds->GetDescription(), blockY,
             LibraryReason("outside the grid"));
    return CE_Failure;
  }
  std::uint8_t* out = static_cast<std::uint8_t*>(data);
  // The cells are read as doubles, and an exact match with the library's no-value number gives 0.
  for (int x = 0; x < nBlockXSize; ++x) out[x] = row[x] == grid9::kNoValueDouble ? 0 : 255;
  return CE_None;
}

Grid9HillshadeBand::Grid9HillshadeBand(Grid9Dataset* ds) : mask(ds) {
  poDS = ds;
  nBand = 1;
  eAccess = GA_ReadOnly;
  eDataType = GDT_Int16;
  nRasterXSize = ds->GetRasterXSize();
  nRasterYSize = ds->GetRasterYSize();
  nBlockXSize = nRasterXSize;
  nBlockYSize = 1;
  GDALMajorObject::SetDescription("hillshade");
}

CPLErr Grid9HillshadeBand::IReadBlock(int, int blockY, void* data) {
  Grid9Dataset* ds = static_cast<Grid9Dataset*>(poDS);
  std::lock_guard<std::mutex> hold(ds->lock);
  // A block is one full row of Int16, so the library can fill GDAL's buffer directly.
  if (!ReadHillshadeRowInto(*ds->grid, blockY, nBlockXSize, static_cast<std::int16_t*>(data))) {
    CPLError(CE_Failure, CPLE_FileIO, "%s: hillshade row %d cannot be read", ds->GetDescription(), blockY);
    return CE_Failure;
  }
  return CE_None;
}

CPLErr Grid9HillshadeBand::IWriteBlock(int, int, void*) {
  CPLError(CE_Failure, CPLE_NoWriteAccess, "%s: the hillshade layer is read-only through GDAL",
           poDS->GetDescription());
  return CE_Failure;
}

}  // namespace grid9_gdal
