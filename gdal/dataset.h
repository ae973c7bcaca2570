// A grid9 file as a GDAL dataset: band 1 the cells, band 2 the hillshade
// layer when the file has one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <gdal_pam.h>
#include <ogr_spatialref.h>

#include <grid9/grid9.h>

namespace grid9_gdal {

class NewPlainGrid;

class Grid9Dataset final : public GDALPamDataset {
 public:
  static int Identify(GDALOpenInfo* info);
  static GDALDataset* Open(GDALOpenInfo* info);
  // A new plain grid of one band (Int32, or Float64 for floating-point
  // types), written block by block; the geotransform and the CRS may be set
  // until the close, which finds the value range and writes the header.
  static GDALDataset* Create(const char* path, int width, int height, int bands, GDALDataType type,
                             char** options);

  ~Grid9Dataset() override;

  CPLErr GetGeoTransform(double* transform) override;
  const OGRSpatialReference* GetSpatialRef() const override;
  // A grid made by Create takes them into its header; any other keeps them
  // beside the file, as GDAL does for every format.
  CPLErr SetGeoTransform(double* transform) override;
  CPLErr SetSpatialRef(const OGRSpatialReference* srs) override;
  // Flushes GDAL's blocks and closes the grid; CE_Failure, with the
  // library's reason as a GDAL error, when the close failed.
  CPLErr Close();

 private:
  friend class Grid9CellBand;
  friend class Grid9HillshadeBand;

  Grid9Dataset() = default;

  // Takes the open grid (header already read into `header` where the file
  // had one): the griderator, the georeferencing, the metadata and the
  // bands. False, with a GDAL error, when the grid gives no griderator.
  bool Attach(const char* path, GDALAccess access);
  // The range of the values the cells hold, into a created grid's header.
  bool SetRangeFromCells();

  // Serialises every use of the grid and its griderator: the library is
  // single-threaded per grid.
  std::mutex lock;
  std::unique_ptr<grid9::ReadGrid> grid;
  grid9::WriteGrid* writable = nullptr;  // the same grid when opened for update
  std::unique_ptr<grid9::ReadGriderator> cells;
  grid9::WriteGriderator* writeCells = nullptr;  // the same griderator when opened for update
  NewPlainGrid* created = nullptr;  // the same grid when made by Create
  bool dropLongCrs = false;         // Create's DROP_LONG_CRS
  bool writeFailed = false;         // a block could not be written
  grid9::GridHeader header;
  bool hasTransform = false;
  double transform[6] = {0, 1, 0, 0, 0, 1};
  OGRSpatialReference srs;
};

}  // namespace grid9_gdal
