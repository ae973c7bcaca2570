// A grid9 file as a GDAL dataset: one band, the cells, by default; the
// hillshade layer, when the file has one, as the subdataset
// GRID9:"path":hillshade.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <cpl_string.h>
#include <gdal_pam.h>
#include <ogr_spatialref.h>

#include <grid9/grid9.h>

#include "grid_name.h"

namespace grid9_gdal {

class PlainGrid;
class VirtualOutput;

#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
using FlushResult = CPLErr;
#else
using FlushResult = void;
#endif

class Grid9Dataset final : public GDALPamDataset {
 public:
  static int Identify(GDALOpenInfo* info);
  static GDALDataset* Open(GDALOpenInfo* info);
  // A new grid of one band (Int32, or Float64 for floating-point types),
  // written block by block in any order. Plain grids are written in place;
  // STORAGE=rle or scaled stages the cells in a plain grid and encodes them
  // at the close. The geotransform and the CRS may be set until the close,
  // which finds the value range and writes the header.
  static GDALDataset* Create(const char* path, int width, int height, int bands, GDALDataType type,
                             char** options);

  ~Grid9Dataset() override;

  CPLErr GetGeoTransform(double* transform) override;
  const OGRSpatialReference* GetSpatialRef() const override;
  // Written into the header of a grid being created or open for update (at
  // the close); CE_Failure, with the reason, when the grid cannot hold them
  // or is open read-only.
  CPLErr SetGeoTransform(double* transform) override;
  CPLErr SetSpatialRef(const OGRSpatialReference* srs) override;
  // COLOR_RAMP and GRID9_NULL_COLOR in the default domain are the header's
  // colours: written into a grid being created or open for update (at the
  // close), unless Create's COLOR_RAMP or NULL_COLOR options named them;
  // CE_Failure, with the reason, for a malformed value, a ramp for a
  // classified grid, or a read-only dataset. The other GRID9_ items describe
  // the file and are not stored: tools that copy a grid9 source's metadata
  // (gdalwarp) would otherwise leave stale ones beside the new grid. Every
  // other item goes to the .aux.xml as before.
  CPLErr SetMetadata(char** metadata, const char* domain = "") override;
  CPLErr SetMetadataItem(const char* name, const char* value, const char* domain = "") override;
  // Writes GDAL's blocks to the grid and, when cells changed, finds their
  // value range for the header.
  FlushResult FlushCache(bool atClosing) override;
  // Flushes and closes the grid; CE_Failure, with the library's reason as a
  // GDAL error, when the close failed.
  CPLErr Close();

  // The subdataset name of the hillshade layer that goes with these cells;
  // "" when the file has none or this dataset is the layer itself.
  std::string HillshadeLayerName() {
    return layer == Layer::kCells && header.HasHillshade() ? HillshadeName(path) : "";
  }

 private:
  friend class Grid9CellBand;
  friend class Grid9HillshadeBand;
  friend class Grid9CellMaskBand;

  Grid9Dataset() = default;

  // The grid behind info, opened for reading, or for update through
  // *writable; null, with a GDAL error, when it cannot be opened.
  static std::unique_ptr<grid9::ReadGrid> OpenGrid(const GridName& name, GDALOpenInfo& info, PlainGrid** writable);
  // Takes the open grid: the griderator, the header, the georeferencing,
  // the metadata and the band of the layer. False, with a GDAL error, when
  // the grid gives no griderator.
  bool Attach(GDALAccess access);
  // The header's facts as metadata items (GRID9_STORAGE and the rest).
  void PublishHeader();
  // The range of the values the cells hold, into the header of a grid
  // being written. False, with a GDAL error, when a row cannot be read.
  bool FindRange();
  // A compressed grid made by Create: the staged cells, copied into the
  // storage kind asked for. False, with a GDAL error, when they cannot be.
  bool WriteCompressed();
  void SetGeoreferencing(const double* t);
  // One header colour item (COLOR_RAMP or GRID9_NULL_COLOR) into the header.
  CPLErr SetHeaderColours(const char* name, const char* value);

  // Serialises every use of the grid and its griderator: the library is
  // single-threaded per grid.
  std::mutex lock;
  std::unique_ptr<grid9::ReadGrid> grid;
  PlainGrid* writable = nullptr;  // the same grid when it is being written
  bool creating = false;          // made by Create
  std::unique_ptr<grid9::ReadGriderator> cells;
  grid9::WriteGriderator* writeCells = nullptr;  // the same griderator when writable
  std::string path;                              // absolute for a grid being created
  Layer layer = Layer::kCells;
  CPLStringList compressOptions;  // Create's options when the cells are encoded at the close
  std::unique_ptr<VirtualOutput> output;  // a virtual target, written at the close
  bool dropLongCrs = false;       // Create's DROP_LONG_CRS
  bool rampOption = false;        // Create's COLOR_RAMP was given
  bool nullColourOption = false;  // Create's NULL_COLOR was given
  bool writeFailed = false;       // a block could not be written
  bool cellsChanged = false;      // since the value range was last found
  grid9::GridHeader header;
  bool hasTransform = false;
  double transform[6] = {0, 1, 0, 0, 0, 1};
  OGRSpatialReference srs;
};

}  // namespace grid9_gdal
