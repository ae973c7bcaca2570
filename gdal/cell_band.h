// The band of a grid's cells. Int32, or Float64 for double cells and scaled
// grids; a classified grid read-only is Byte (or UInt16) where its classes
// and a no-data value above them fit, so that formats with colour tables
// take its classes.
#pragma once

#include <cstdint>
#include <vector>

#include <cpl_string.h>
#include <gdal_pam.h>

namespace grid9_gdal {

class Grid9Dataset;

class Grid9CellBand final : public GDALPamRasterBand {
 public:
  Grid9CellBand(Grid9Dataset* ds, GDALAccess access);

  CPLErr IReadBlock(int, int blockY, void* data) override;
  // Whole rows read in the band's own type go straight from the grid into
  // the caller's buffer, without passing through GDAL's block cache. Only
  // read-only: a writable dataset may hold written blocks in that cache.
  CPLErr IRasterIO(GDALRWFlag rw, int x, int y, int w, int h, void* buffer, int bufW, int bufH, GDALDataType bufType,
                   GSpacing pixelSpace, GSpacing lineSpace, GDALRasterIOExtraArg* extra) override;
  // NaN and the writer's no-data value become cells without a value.
  CPLErr IWriteBlock(int, int blockY, void* data) override;

  // -2147483648, the code of a cell without a value (255 or 65535 for the
  // narrow class bands); while a grid is being written, the value its writer
  // set, which is what the writer reads back for those cells.
  double GetNoDataValue(int* success) override;
  // Cells this session writes with the value, before or after the call,
  // become cells without a value, and so do those of later sessions that
  // open the grid for update (the value is kept beside the file, in GDAL's
  // .aux.xml). Refused when cells written before this session hold it (they
  // would turn into nulls unasked) and on a grid open read-only. The file
  // itself always keeps -2147483648, which readers see.
  CPLErr SetNoDataValue(double value) override;
  CPLErr DeleteNoDataValue() override;
  // A grid open for update takes the no-data value an earlier writer set.
  void AdoptSavedNoData();
  double GetMinimum(int* success) override;
  double GetMaximum(int* success) override;
  char** GetCategoryNames() override;
  GDALColorTable* GetColorTable() override;
  GDALColorInterp GetColorInterpretation() override;

  // Valid cells written as -2147483648 while the writer's no-data value was
  // another: they read back as cells without a value.
  std::int64_t ReservedCellsWritten() const { return reservedWritten; }

 private:
  Grid9Dataset& Owner() const;
  // Reads row `row` (the band's width) in the grid's own cell type into out.
  bool ReadCells(int row, void* out);
  // Cells holding value in the rows this session wrote (replaced by nulls
  // when replace) or in the other rows (counted only).
  std::int64_t CellsHolding(double value, bool replace);
  bool IsWriterNoData(double v) const;

  GDALDataType cellType;  // Int32 or Float64: how the grid's rows are read
  double narrowNoData = 0;  // for a Byte or UInt16 band of classes
  CPLStringList categories;
  GDALColorTable colours;
  bool hasWriterNoData = false;
  double writerNoData = 0;
  std::vector<bool> rowsWritten;  // a writable grid: rows given cells in this session
  std::int64_t reservedWritten = 0;
  std::vector<std::int32_t> ints;  // a row being converted or mapped, kept for the next
  std::vector<double> doubles;
};

}  // namespace grid9_gdal
