// The band of a grid's hillshade layer (the subdataset GRID9:"path":hillshade):
// Int16, read-only. The layer has no code for "no value" of its own, so its
// mask is the cells': 0 where a cell has no value, 255 elsewhere.
#pragma once

#include <memory>
#include <vector>

#include <gdal_pam.h>

namespace grid9_gdal {

class Grid9Dataset;

// The cells' validity as a Byte mask, 255 for a cell with a value.
class Grid9CellMaskBand final : public GDALRasterBand {
 public:
  explicit Grid9CellMaskBand(Grid9Dataset* ds);
  CPLErr IReadBlock(int, int blockY, void* data) override;

 private:
  std::vector<double> row;
};

class Grid9HillshadeBand final : public GDALPamRasterBand {
 public:
  explicit Grid9HillshadeBand(Grid9Dataset* ds);

  CPLErr IReadBlock(int, int blockY, void* data) override;
  CPLErr IWriteBlock(int, int, void*) override;
  GDALColorInterp GetColorInterpretation() override { return GCI_GrayIndex; }
  GDALRasterBand* GetMaskBand() override { return &mask; }
  int GetMaskFlags() override { return GMF_PER_DATASET; }

 private:
  Grid9CellMaskBand mask;
};

}  // namespace grid9_gdal
