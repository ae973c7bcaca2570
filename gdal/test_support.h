// Helpers for the driver's tests: GDAL set up with the plugin, sample
// rasters, GDAL's utilities run in-process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gdal_priv.h>

namespace grid9_gdal {
namespace testing {

// A dataset closed when it goes out of scope.
struct DatasetCloser {
  void operator()(GDALDataset* ds) const { GDALClose(ds); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// A DEM as a GeoTIFF at path: terra's elev.tif (95 x 90 Int16 cells,
// EPSG:4326, no-data -32768, some cells without a value) when it is
// installed, else a synthetic raster with the same properties.
void MakeDem(const std::string& path);

// A small GeoTIFF of the given type whose cell (x, y) holds value(x, y).
void MakeTiff(const std::string& path, int width, int height, GDALDataType type, double (*value)(int, int),
              const char* crs, const double* geoTransform, const double* nodata);

// gdal_translate (the arguments as on its command line) from src to dst.
// False, with GDAL's message in *error, when it fails.
bool Translate(const std::string& src, const std::string& dst, const std::vector<std::string>& args,
               std::string* error = nullptr);

// Every cell of one band, as doubles, row by row; empty when it cannot be read.
std::vector<double> ReadBand(GDALDataset& ds, int band);

// The dataset at path opened read-only (or null), errors silenced into *error.
GDALDataset* OpenQuietly(const std::string& path, std::string* error, GDALAccess access = GA_ReadOnly);

}  // namespace testing
}  // namespace grid9_gdal
