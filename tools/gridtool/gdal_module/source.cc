// Rasters GDAL reads, opened for gridtool import: what band 1 holds, its
// colour table, and its rows in bands.
#include <cstring>
#include <memory>
#include <string>

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "crs_text.h"
#include "module.h"
#include "rasters.h"

// Lets a unique_ptr close the dataset through GDAL, so each early return of OpenSource releases
// the file.
struct GridtoolGdalCloseDataset {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};

// The band belongs to the dataset and is valid only while that is open. The native type is noted
// at opening, so that ReadNativeRows asks RasterIO for the stored type and no conversion takes
// place.
struct GridtoolGdalSource {
  std::unique_ptr<GDALDataset, GridtoolGdalCloseDataset> dataset;
  GDALRasterBand* band = nullptr;
  GDALDataType native = GDT_Unknown;
};

namespace gridtool_gdal {

namespace {

// Cuts text that is too long instead of failing: "GTiff" into 4 bytes becomes "GTi" and the
// terminator. The size must be at least 1, since size - 1 would wrap at 0.
void CopyText(const std::string& text, char* out, std::size_t size) {
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

// Of the values of wantCoordSys, 1 reads the CRS, GRIDTOOL_GDAL_CELLS_ONLY skips the geotransform
// too, and others skip just the CRS. On failure the result is null and info may be partly filled.
GridtoolGdalSource* OpenSource(const char* path, int wantCoordSys, GridtoolGdalSourceInfo* info) {
  return Guarded<GridtoolGdalSource*>(nullptr, [&]() -> GridtoolGdalSource* {
    RegisterDrivers();
    CPLErrorReset();
    // Zeroing first gives the fields set only under a condition, such as classCount and coordSys,
    // their "none" value.
    std::memset(info, 0, sizeof *info);
    auto source = std::make_unique<GridtoolGdalSource>();
    const bool cellsOnly = wantCoordSys == GRIDTOOL_GDAL_CELLS_ONLY;
    // A handle for cells alone looks up no georeferencing (the GeoTIFF
    // driver would otherwise build the CRS from the CRS database).
    const char* const noGeoreferencing[] = {"GEOREF_SOURCES=NONE", nullptr};
    source->dataset.reset(GDALDataset::FromHandle(GDALOpenEx(path, GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr,
                                                             cellsOnly ? noGeoreferencing : nullptr, nullptr)));
    if (!source->dataset) {
      SetError(GdalMessage("GDAL does not know its format"));
      return nullptr;
    }
    GDALDataset& ds = *source->dataset;
    info->bands = ds.GetRasterCount();
    if (info->bands < 1) {
      SetError("it has no raster band");
      return nullptr;
    }
    info->columns = ds.GetRasterXSize();
    info->rows = ds.GetRasterYSize();
    info->hasGeoTransform = !cellsOnly && ds.GetGeoTransform(info->geoTransform) == CE_None;
    if (GDALDriver* driver = ds.GetDriver()) CopyText(driver->GetDescription(), info->driver, sizeof info->driver);

    GDALRasterBand* band = ds.GetRasterBand(1);
    source->band = band;
    info->nodata = band->GetNoDataValue(&info->hasNodata);
    const GDALDataType type = band->GetRasterDataType();
    source->native = type;
    switch (type) {
      case GDT_Byte: {
        // GDAL before 3.7 has no signed byte type and marks such bands with this metadata item.
        // The native type stays GDT_Byte, so the bytes are passed on unchanged and integerKind
        // tells the caller to take them as signed.
        const char* pixelType = band->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
        info->integerKind = pixelType != nullptr && EQUAL(pixelType, "SIGNEDBYTE") ? GRIDTOOL_GDAL_INT8 : GRIDTOOL_GDAL_UINT8;
        break;
      }
#if GDAL_VERSION_NUM >= 3070000
      case GDT_Int8: info->integerKind = GRIDTOOL_GDAL_INT8; break;
#endif
      case GDT_UInt16: info->integerKind = GRIDTOOL_GDAL_UINT16; break;
      case GDT_Int16: info->integerKind = GRIDTOOL_GDAL_INT16; break;
      case GDT_Int32: info->integerKind = GRIDTOOL_GDAL_INT32; break;
      // Other types, floats and UInt32 among them, do not fit a 32-bit signed integer and are read
      // as doubles through ReadRows.
      default: info->integerKind = 0;
    }
    int blockColumns = 0, blockRows = 0;
    band->GetBlockSize(&blockColumns, &blockRows);
    info->blockRows = blockRows > 0 ? blockRows : 1;
    // The cache holds at least two rows of blocks, so that no block is
    // decoded twice in a pass however gridtool bands the rows.
    if (blockColumns > 0 && !cellsOnly) {
      // The division rounds up, as a partly filled last block is decoded whole. For 1000 columns
      // in 256 by 256 blocks it gives 4 blocks; with 3 bands of bytes a row of blocks takes 786432
      // bytes, and the cache must hold twice that. The cache is only raised here, so a larger
      // setting stays.
      const GIntBig blocksPerRow = (info->columns + blockColumns - 1) / blockColumns;
      const GIntBig rowOfBlocks = blocksPerRow * blockColumns * static_cast<GIntBig>(info->blockRows) *
                                  GDALGetDataTypeSizeBytes(type) * info->bands;
      if (GDALGetCacheMax64() < 2 * rowOfBlocks) GDALSetCacheMax64(2 * rowOfBlocks);
    }
    const GDALColorTable* table = band->GetColorTable();
    // A colour table counts as classes only when the band's values are indexes into it.
    if (table != nullptr && band->GetColorInterpretation() == GCI_PaletteIndex)
      info->classCount = table->GetColorEntryCount();

    const OGRSpatialReference* srs = wantCoordSys == 1 ? ds.GetSpatialRef() : nullptr;
    if (srs != nullptr && !srs->IsEmpty()) {
      std::string text, why;
      // A CRS that cannot be put into grid text fails the whole opening, so the raster is not
      // imported with its CRS silently dropped.
      if (!grid9_gdal::CrsToGridText(*srs, &text, &why)) {
        SetError(why + " (give --coordsys to set another)");
        return nullptr;
      }
      CopyText(text, info->coordSys, sizeof info->coordSys);
    }
    return source.release();
  });
}

int SourceClass(GridtoolGdalSource* source, int i, GridtoolGdalClass* out) {
  const GDALColorTable* table = source->band->GetColorTable();
  if (table == nullptr || i < 0 || i >= table->GetColorEntryCount()) {
    SetError("no such colour-table entry");
    return 0;
  }
  // An entry that GDAL cannot give as RGB leaves this opaque black in place.
  GDALColorEntry entry = {0, 0, 0, 255};
  table->GetColorEntryAsRGB(i, &entry);
  out->red = static_cast<unsigned char>(entry.c1);
  out->green = static_cast<unsigned char>(entry.c2);
  out->blue = static_cast<unsigned char>(entry.c3);
  out->alpha = static_cast<unsigned char>(entry.c4);
  char** names = source->band->GetCategoryNames();
  // A band may have fewer names than colours, and the rest get "". The name points into GDAL's own
  // list, so the caller must copy it before the source is closed.
  out->name = names != nullptr && i < CSLCount(names) ? names[i] : "";
  return 1;
}

namespace {

// The window and the buffer have the same size, so nothing is resampled, and the zero spacings
// mean packed cells. The buffer must hold count times columns cells of the given type. Here first
// counts rows as the file stores them; turning a south-up raster is left to the caller.
int Read(GridtoolGdalSource* source, int first, int count, void* out, GDALDataType type) {
  return Guarded(0, [&] {
    CPLErrorReset();
    const int columns = source->band->GetXSize();
    if (source->band->RasterIO(GF_Read, 0, first, columns, count, out, columns, count, type, 0, 0, nullptr) !=
        CE_None) {
      SetError(GdalMessage("a row could not be read"));
      return 0;
    }
    return 1;
  });
}

}  // namespace

int ReadRows(GridtoolGdalSource* source, int first, int count, double* out) {
  return Read(source, first, count, out, GDT_Float64);
}

int ReadNativeRows(GridtoolGdalSource* source, int first, int count, void* out) {
  return Read(source, first, count, out, source->native);
}

// Deleting the handle closes the dataset, and its band goes with it.
void CloseSource(GridtoolGdalSource* source) {
  Guarded(0, [&] {
    delete source;
    return 1;
  });
}

}  // namespace gridtool_gdal
