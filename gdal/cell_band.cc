/*
 * Moves rows between a grid9 grid and GDAL, translating cells without a value on the way. The
 * constructor fixes two types: cellType, in which rows are decoded, and eDataType, which GDAL
 * sees; they differ only when a classified grid opened read-only gets a narrower band. GDAL's
 * reads end in ReadCells and its writes in IWriteBlock, both under the dataset's mutex.
 * SetNoDataValue depends on what IWriteBlock recorded in rowsWritten to tell this session's cells
 * from older ones.
 */
#include "cell_band.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include <grid9/grid9.h>

#include "dataset.h"
#include "grid_rows.h"
#include "new_grid.h"
#include "reason.h"

namespace grid9_gdal {

namespace {

// The null code as a double. It is a power of two, so it is held exactly and can be compared with
// ==.
constexpr double kNoValue = -2147483648.0;

// Cells are read as doubles where the stored integers stand for other values.
bool FloatCells(grid9::GridHeader& h) {
  return h.DataFormat() == grid9::kDoubleCells || h.Compression() == grid9::kScaledRunLength;
}

// Compressed grids decode four rows at a time: one GDAL block per chunk.
int RowsPerBlock(grid9::GridHeader& h) { return h.Compression() == grid9::kUncompressed ? 1 : 4; }

// The narrowest unsigned band that holds a classified grid's classes (its
// header's value range) with a no-data value above them; Int32 otherwise.
GDALDataType ClassBandType(grid9::GridHeader& h) {
  // The limits are strict because the top value of each type is kept for no-data: a maximum of 254
  // gives Byte, 255 gives UInt16, and 65535 gives Int32.
  if (h.minVal < 0) return GDT_Int32;
  if (h.maxVal < 255 && h.inflections.count <= 255) return GDT_Byte;
  if (h.maxVal < 65535) return GDT_UInt16;
  return GDT_Int32;
}

// The cast would wrap a value outside T, so the caller checks the range of the whole row first.
template <typename T>
void Narrow(const std::int32_t* in, int n, T noData, void* out) {
  T* to = static_cast<T*>(out);
  for (int x = 0; x < n; ++x) to[x] = in[x] == grid9::kNoValue ? noData : static_cast<T>(in[x]);
}

}  // namespace

// The dataset's header and raster size must be filled in before this runs, since the types, block
// shape and class tables are all derived from them here.
Grid9CellBand::Grid9CellBand(Grid9Dataset* ds, GDALAccess access) {
  poDS = ds;
  nBand = 1;
  eAccess = access;
  cellType = FloatCells(ds->header) ? GDT_Float64 : GDT_Int32;
  eDataType = cellType;
  nRasterXSize = ds->GetRasterXSize();
  nRasterYSize = ds->GetRasterYSize();
  nBlockXSize = nRasterXSize;
  nBlockYSize = RowsPerBlock(ds->header);
  if (ds->header.Class() == grid9::kClassified) {
    // Entry i names and colours cell value i. The cap of 255 leaves index 255 free, which a Byte
    // band uses for no-data.
    for (int i = 0; i < ds->header.inflections.count && i < 255; ++i) {
      const char* text = ds->header.inflections.descriptions[i];
      // A class without a description still adds an empty name; skipping it would shift the names
      // of all later classes.
      categories.AddString(text != nullptr ? text : "");
      const grid9::RGBQUAD& c = ds->header.inflections.colors[i];
      const GDALColorEntry entry = {c.rgbRed, c.rgbGreen, c.rgbBlue, 255};
      colours.SetColorEntry(i, &entry);
    }
    // Written cells stay Int32; read-only, the classes take the narrow type.
    if (access == GA_ReadOnly && cellType == GDT_Int32) {
      eDataType = ClassBandType(ds->header);
      // If the classes needed Int32 after all, eDataType equals cellType and this value is never
      // consulted.
      narrowNoData = eDataType == GDT_Byte ? 255 : 65535;
    }
  }
  if (access == GA_Update) rowsWritten.assign(nRasterYSize, false);
}

Grid9Dataset& Grid9CellBand::Owner() const { return *static_cast<Grid9Dataset*>(poDS); }

// The caller must hold the dataset's lock, and out must have room for nBlockXSize cells of
// cellType, which can be wider than eDataType.
bool Grid9CellBand::ReadCells(int row, void* out) {
  Grid9Dataset& ds = Owner();
  const bool ok = cellType == GDT_Int32 ? ReadRowInto(*ds.cells, row, nBlockXSize, static_cast<std::int32_t*>(out))
                                        : ReadRowInto(*ds.cells, row, nBlockXSize, static_cast<double*>(out));
  if (!ok) {
    // A damaged chunk refuses its cells; the library names the chunk.
    CPLError(CE_Failure, CPLE_FileIO, "%s: row %d cannot be read: %s", ds.GetDescription(), row,
             LibraryReason("outside the grid"));
  }
  return ok;
}

// NaN is unequal to itself, so a NaN no-data value needs its own test. An Int32 cell converted to
// double never matches it.
bool Grid9CellBand::IsWriterNoData(double v) const {
  if (!hasWriterNoData) return false;
  return std::isnan(writerNoData) ? std::isnan(v) : v == writerNoData;
}

// The block column is ignored because a block spans the full width of the raster.
CPLErr Grid9CellBand::IReadBlock(int, int blockY, void* data) {
  Grid9Dataset& ds = Owner();
  std::lock_guard<std::mutex> hold(ds.lock);
  const int cellBytes = GDALGetDataTypeSizeBytes(eDataType);
  for (int i = 0; i < nBlockYSize; ++i) {
    const int row = blockY * nBlockYSize + i;
    char* out = static_cast<char*>(data) + static_cast<std::size_t>(i) * nBlockXSize * cellBytes;
    // The last block can reach past the grid: with 10 rows and 4 per block, block 2 covers rows 8
    // to 11, and rows 10 and 11 are zero-filled instead of read.
    if (row >= nRasterYSize) {
      std::memset(out, 0, static_cast<std::size_t>(cellBytes) * nBlockXSize);
      continue;
    }
    if (eDataType != cellType) {
      // Classes into a Byte or UInt16 band: a cell beyond the range the
      // header gives is an error, never a wrapped value.
      ints.resize(nBlockXSize);
      if (!ReadCells(row, ints.data())) return CE_Failure;
      for (int x = 0; x < nBlockXSize; ++x) {
        const std::int32_t v = ints[x];
        // The null code is negative, so it is exempted before the range test. In a Byte band 254
        // passes, while 255 is refused because it would read as no-data.
        if (v != grid9::kNoValue && (v < 0 || v >= narrowNoData)) {
          CPLError(CE_Failure, CPLE_AppDefined,
                   "%s: cell (%d, %d) holds %d, outside the range %g to %g the header gives its classes",
                   ds.GetDescription(), x, row, static_cast<int>(v), ds.header.minVal, ds.header.maxVal);
          return CE_Failure;
        }
      }
      if (eDataType == GDT_Byte) Narrow<std::uint8_t>(ints.data(), nBlockXSize, 255, out);
      else Narrow<std::uint16_t>(ints.data(), nBlockXSize, 65535, out);
      continue;
    }
    if (!ReadCells(row, out)) return CE_Failure;
    if (!hasWriterNoData) continue;
    // While a writer's no-data value stands, it reads back for the cells
    // without a value.
    if (cellType == GDT_Float64) {
      double* cells = reinterpret_cast<double*>(out);
      for (int x = 0; x < nBlockXSize; ++x)
        if (cells[x] == kNoValue) cells[x] = writerNoData;
    } else if (writerNoData == std::floor(writerNoData) && writerNoData >= -2147483648.0 &&
               writerNoData <= 2147483647.0) {
      std::int32_t* cells = reinterpret_cast<std::int32_t*>(out);
      const std::int32_t as = static_cast<std::int32_t>(writerNoData);
      for (int x = 0; x < nBlockXSize; ++x)
        if (cells[x] == grid9::kNoValue) cells[x] = as;
    }
  }
  return CE_None;
}

CPLErr Grid9CellBand::IRasterIO(GDALRWFlag rw, int x, int y, int w, int h, void* buffer, int bufW, int bufH,
                                GDALDataType bufType, GSpacing pixelSpace, GSpacing lineSpace,
                                GDALRasterIOExtraArg* extra) {
  const GSpacing cellBytes = GDALGetDataTypeSizeBytes(eDataType);
  // ReadCells fills one packed row of cellType, so the request must have full width, no
  // resampling, no conversion and no gaps between pixels or lines. The fallback runs before the
  // lock is taken, because it can reach IReadBlock, which locks the same mutex.
  if (rw != GF_Read || eAccess != GA_ReadOnly || eDataType != cellType || x != 0 || w != nRasterXSize ||
      bufW != w || bufH != h || bufType != eDataType || pixelSpace != cellBytes || lineSpace != cellBytes * w ||
      y < 0 || h < 1 || y + h > nRasterYSize) {
    return GDALPamRasterBand::IRasterIO(rw, x, y, w, h, buffer, bufW, bufH, bufType, pixelSpace, lineSpace, extra);
  }
  Grid9Dataset& ds = Owner();
  std::lock_guard<std::mutex> hold(ds.lock);
  for (int i = 0; i < h; ++i)
    if (!ReadCells(y + i, static_cast<char*>(buffer) + i * lineSpace)) return CE_Failure;
  return CE_None;
}

// Rows are written one by one, so a failure midway leaves the block's earlier rows written and
// marked in rowsWritten.
CPLErr Grid9CellBand::IWriteBlock(int, int blockY, void* data) {
  Grid9Dataset& ds = Owner();
  std::lock_guard<std::mutex> hold(ds.lock);
  if (ds.writeCells == nullptr || eDataType != cellType) {
    CPLError(CE_Failure, CPLE_NoWriteAccess, "%s is open read-only", ds.GetDescription());
    return CE_Failure;
  }
  // -2147483648 written while the writer named another no-data value is a
  // valid cell the file cannot tell from a null: counted and reported.
  const bool countReserved = hasWriterNoData && !std::isnan(writerNoData);
  for (int i = 0; i < nBlockYSize; ++i) {
    const int row = blockY * nBlockYSize + i;
    if (row >= nRasterYSize) break;
    const std::size_t at = static_cast<std::size_t>(i) * nBlockXSize;
    bool ok;
    if (cellType == GDT_Int32) {
      const std::int32_t* in = static_cast<const std::int32_t*>(data) + at;
      // Nulls are mapped in a copy, so the block GDAL passed in keeps the writer's own values.
      ints.assign(in, in + nBlockXSize);
      for (std::int32_t& v : ints) {
        if (IsWriterNoData(v)) v = grid9::kNoValue;
        else if (countReserved && v == grid9::kNoValue) ++reservedWritten;
      }
      ok = WriteRowFrom(*ds.writeCells, row, nBlockXSize, ints.data());
    } else {
      const double* in = static_cast<const double*>(data) + at;
      doubles.assign(in, in + nBlockXSize);
      for (double& v : doubles) {
        if (std::isnan(v) || IsWriterNoData(v)) v = kNoValue;
        else if (countReserved && v == kNoValue) ++reservedWritten;
      }
      ok = WriteRowFrom(*ds.writeCells, row, nBlockXSize, doubles.data());
    }
    if (!ok) {
      CPLError(CE_Failure, CPLE_FileIO, "%s: row %d cannot be written: %s", ds.GetDescription(), row,
               LibraryReason("outside the grid"));
      ds.writeFailed = true;
      return CE_Failure;
    }
    rowsWritten[row] = true;
    ds.cellsChanged = true;
  }
  return CE_None;
}

double Grid9CellBand::GetNoDataValue(int* success) {
  if (success != nullptr) *success = TRUE;
  // A narrowed band reports 255 or 65535, matching what Narrow stores for nulls.
  if (eDataType != cellType) return narrowNoData;
  return hasWriterNoData ? writerNoData : kNoValue;
}

// The caller holds the lock. rowsWritten has entries only for a band opened for update, so this
// must not run on a read-only one.
std::int64_t Grid9CellBand::CellsHolding(double value, bool replace) {
  Grid9Dataset& ds = Owner();
  std::int64_t n = 0;
  std::vector<double> row(nRasterXSize);
  for (int y = 0; y < nRasterYSize; ++y) {
    // Rows this session wrote are replaced; the others are only counted.
    if (rowsWritten[y] != replace) continue;
    if (!ReadRowInto(*ds.cells, y, nRasterXSize, row.data())) continue;
    std::int64_t here = 0;
    for (double& v : row) {
      if (v != value) continue;
      ++here;
      // This changes only the local row; the grid is touched only by the write below, when replace
      // is set.
      v = kNoValue;
    }
    if (replace && here > 0) WriteRowFrom(*ds.writeCells, y, nRasterXSize, row.data());
    n += here;
  }
  return n;
}

CPLErr Grid9CellBand::SetNoDataValue(double value) {
  Grid9Dataset& ds = Owner();
  if (ds.writable == nullptr) {
    CPLError(CE_Failure, CPLE_NoWriteAccess,
             "%s is open read-only; its cells without a value hold %g (open it for update to name another "
             "value for the cells written)",
             ds.GetDescription(), GetNoDataValue(nullptr));
    return CE_Failure;
  }
  // Naming the file's own null code means having no separate writer's value, so any earlier one is
  // dropped.
  if (value == kNoValue) return DeleteNoDataValue();
  if (!std::isnan(value)) {
    // Cells already written reach the grid first. Those this session wrote
    // with the value are the writer's own and become nulls; cells that held
    // it before (a grid open for update) would become nulls unasked.
    ds.FlushCache(false);
    std::lock_guard<std::mutex> hold(ds.lock);
    const std::int64_t holding = ds.creating ? 0 : CellsHolding(value, false);
    if (holding > 0) {
      CPLError(CE_Failure, CPLE_NotSupported,
               "%s: %lld cells hold %.17g; as the no-data value they would become cells without a value. grid9 "
               "keeps -2147483648 for those: write it into the cells meant to have no value",
               ds.GetDescription(), static_cast<long long>(holding), value);
      return CE_Failure;
    }
    if (CellsHolding(value, true) > 0) ds.cellsChanged = true;
  }
  // Set only after the checks above, so a refused call leaves the earlier no-data value in force.
  hasWriterNoData = true;
  writerNoData = value;
  return GDALPamRasterBand::SetNoDataValue(value);
}

CPLErr Grid9CellBand::DeleteNoDataValue() {
  if (Owner().writable == nullptr) {
    CPLError(CE_Failure, CPLE_NotSupported, "%s: a grid9 file's cells without a value always hold -2147483648",
             Owner().GetDescription());
    return CE_Failure;
  }
  hasWriterNoData = false;
  int saved = FALSE;
  // Asks only whether a value was saved, so that deletion is passed on only when there is
  // something to delete.
  GDALPamRasterBand::GetNoDataValue(&saved);
  return saved ? GDALPamRasterBand::DeleteNoDataValue() : CE_None;
}

// A saved value equal to the null code adds nothing, and a narrowed band has its own no-data
// value, so both are ignored.
void Grid9CellBand::AdoptSavedNoData() {
  int saved = FALSE;
  const double value = GDALPamRasterBand::GetNoDataValue(&saved);
  if (!saved || value == kNoValue || eDataType != cellType) return;
  hasWriterNoData = true;
  writerNoData = value;
}

// Taken from the header without reading cells, so it is exact only as far as the header is
// current.
double Grid9CellBand::GetMinimum(int* success) {
  if (success != nullptr) *success = TRUE;
  return Owner().header.minVal;
}

double Grid9CellBand::GetMaximum(int* success) {
  if (success != nullptr) *success = TRUE;
  return Owner().header.maxVal;
}

// The class tables take precedence; with no classes loaded, names and colours come from GDAL's
// saved metadata.
char** Grid9CellBand::GetCategoryNames() {
  return categories.empty() ? GDALPamRasterBand::GetCategoryNames() : categories.List();
}

GDALColorTable* Grid9CellBand::GetColorTable() {
  return categories.empty() ? GDALPamRasterBand::GetColorTable() : &colours;
}

GDALColorInterp Grid9CellBand::GetColorInterpretation() {
  return categories.empty() ? GCI_GrayIndex : GCI_PaletteIndex;
}

}  // namespace grid9_gdal
