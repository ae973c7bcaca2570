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

class Grid9Dataset final : public GDALPamDataset {
 public:
  static int Identify(GDALOpenInfo* info);
  static GDALDataset* Open(GDALOpenInfo* info);

  ~Grid9Dataset() override;

  CPLErr GetGeoTransform(double* transform) override;
  const OGRSpatialReference* GetSpatialRef() const override;
  // Flushes GDAL's blocks and closes the grid; CE_Failure, with the
  // library's reason as a GDAL error, when the close failed.
  CPLErr Close();

 private:
  friend class Grid9CellBand;
  friend class Grid9HillshadeBand;

  Grid9Dataset() = default;

  // Serialises every use of the grid and its griderator: the library is
  // single-threaded per grid.
  std::mutex lock;
  std::unique_ptr<grid9::ReadGrid> grid;
  grid9::WriteGrid* writable = nullptr;  // the same grid when opened for update
  std::unique_ptr<grid9::ReadGriderator> cells;
  grid9::WriteGriderator* writeCells = nullptr;  // the same griderator when opened for update
  grid9::GridHeader header;
  bool hasTransform = false;
  double transform[6] = {0, 1, 0, 0, 0, 1};
  OGRSpatialReference srs;
};

}  // namespace grid9_gdal
