// Rasters written for gridtool export: a dataset in memory of the chosen
// type, with the bounds, CRS, no-data and classes, copied by the driver.
#include <cstdlib>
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

// Owns the dataset in memory, while driver belongs to GDAL's driver manager and must not be freed
// here. The destructor also covers the early returns of CreateSink once the sink exists.
struct GridtoolGdalSink {
  GDALDriver* driver = nullptr;
  GDALDataset* memory = nullptr;
  ~GridtoolGdalSink() {
    if (memory != nullptr) GDALClose(memory);
  }
};

namespace gridtool_gdal {

GridtoolGdalSink* CreateSink(const GridtoolGdalSinkShape* shape) {
  return Guarded<GridtoolGdalSink*>(nullptr, [&]() -> GridtoolGdalSink* {
    RegisterDrivers();
    CPLErrorReset();
    const std::string name = shape->driver;
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(name.c_str());
    if (driver == nullptr || driver->GetMetadataItem(GDAL_DCAP_RASTER) == nullptr) {
      SetError("GDAL has no raster format '" + name + "' ('gdalinfo --formats' lists them)");
      return nullptr;
    }
    // Either capability is enough, because GDAL's CreateCopy falls back on Create for drivers
    // without a copy routine of their own.
    if (driver->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr &&
        driver->GetMetadataItem(GDAL_DCAP_CREATECOPY) == nullptr) {
      SetError("the GDAL format " + name + " cannot write files");
      return nullptr;
    }
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
    if (memory == nullptr) {
      SetError("GDAL's MEM format is missing");
      return nullptr;
    }
    const GDALDataType type = GDALGetDataTypeByName(shape->type);
    if (type == GDT_Unknown) {
      SetError(std::string("GDAL has no band type ") + shape->type);
      return nullptr;
    }
    auto sink = std::make_unique<GridtoolGdalSink>();
    sink->driver = driver;
    sink->memory = memory->Create("", shape->columns, shape->rows, 1, type, nullptr);
    if (sink->memory == nullptr) {
      SetError("cannot hold the raster in memory: " + GdalMessage("out of memory"));
      return nullptr;
    }
    double gt[6];
    std::memcpy(gt, shape->geoTransform, sizeof gt);
    sink->memory->SetGeoTransform(gt);
    OGRSpatialReference srs;
    // Text that GridTextToCrs does not accept leaves the raster without a CRS; the export goes on.
    if (shape->coordSys != nullptr && grid9_gdal::GridTextToCrs(shape->coordSys, &srs)) sink->memory->SetSpatialRef(&srs);
    GDALRasterBand* band = sink->memory->GetRasterBand(1);
    if (shape->hasNodata) band->SetNoDataValue(shape->nodata);
    if (shape->classCount > 0) {
      GDALColorTable table;
      CPLStringList names;
      // The index i is the cell value for both lists, so a class without a name still adds an
      // empty string. With names "a", null, "c" the list is "a", "", "c", and "c" stays with value
      // 2.
      for (int i = 0; i < shape->classCount; ++i) {
        const GridtoolGdalClass& c = shape->classes[i];
        const GDALColorEntry entry = {c.red, c.green, c.blue, c.alpha};
        table.SetColorEntry(i, &entry);
        names.AddString(c.name != nullptr ? c.name : "");
      }
      band->SetColorTable(&table);
      band->SetColorInterpretation(GCI_PaletteIndex);
      band->SetCategoryNames(names.List());
    }
    return sink.release();
  });
}

// Rows arrive as doubles, packed row after row, and RasterIO converts them to the band's type. For
// integer types GDAL rounds and clamps, so 300.0 written to a Byte band is stored as 255.
int WriteRows(GridtoolGdalSink* sink, int first, int count, const double* rows) {
  return Guarded(0, [&] {
    CPLErrorReset();
    GDALRasterBand* band = sink->memory->GetRasterBand(1);
    const int columns = band->GetXSize();
    if (band->RasterIO(GF_Write, 0, first, columns, count, const_cast<double*>(rows), columns, count, GDT_Float64, 0,
                       0, nullptr) != CE_None) {
      SetError("cannot hold the raster in memory: " + GdalMessage("a row was refused"));
      return 0;
    }
    return 1;
  });
}

// Hands back the written files as one newline-separated string from strdup, which the caller
// releases through FreeText. The string is set before the last error check, so a call that returns
// 0 may still have filled it.
int FinishSink(GridtoolGdalSink* sink, const char* path, char** files) {
  *files = nullptr;
  return Guarded(0, [&] {
    CPLErrorReset();
    // FALSE asks for a non-strict copy: the driver may adapt what its format cannot hold exactly
    // instead of refusing.
    GDALDataset* written = sink->driver->CreateCopy(path, sink->memory, FALSE, nullptr, nullptr, nullptr);
    if (written == nullptr) {
      SetError(GdalMessage("GDAL refused it"));
      return 0;
    }
    std::string list;
    // The file list needs the open dataset, so it is taken before the close.
    char** names = written->GetFileList();
    for (char** f = names; f != nullptr && *f != nullptr; ++f) list += std::string(*f) + "\n";
    CSLDestroy(names);
    // Closing flushes what the driver still buffers, so a write error such as a full disk may show
    // up only here. That is why the last error is looked at afterwards; a warning alone does not
    // fail the call.
    GDALClose(written);
    *files = strdup(list.c_str());
    if (CPLGetLastErrorType() == CE_Failure) {
      SetError(GdalMessage("GDAL failed"));
      return 0;
    }
    return 1;
  });
}

void CloseSink(GridtoolGdalSink* sink) {
  Guarded(0, [&] {
    delete sink;
    return 1;
  });
}

}  // namespace gridtool_gdal
