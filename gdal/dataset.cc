/*
 * Opens a grid file as a one-band GDAL dataset and carries changed cells, bounds and coordinate
 * system back into it. Open parses the name, OpenGrid checks the file and picks a read-only or a
 * writable grid, and Attach copies its header and makes the band. The setters change the grid and
 * the header copy together, so that later queries agree with what will be stored. Close flushes,
 * which finds the value range, then encodes staged cells, releases the grid and commits a virtual
 * target, in that order. The lock guards the grid and its griderator, and is not held while GDAL
 * flushes its blocks.
 */
#include "dataset.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <cpl_string.h>

#include "cell_band.h"
#include "colour_text.h"
#include "crs_text.h"
#include "grid_rows.h"
#include "hillshade_band.h"
#include "identify.h"
#include "new_grid.h"
#include "reason.h"
#include "vsi_output.h"
#include "vsi_source.h"

namespace grid9_gdal {

namespace {

// The words for the compressed kinds are those of the STORAGE option, so GRID9_STORAGE reads the
// same whether it comes from a header or from Create's options.
const char* StorageName(grid9::CellCompression c) {
  switch (c) {
    case grid9::kUncompressed: return "plain";
    case grid9::kRunLength: return "rle";
    case grid9::kScaledRunLength: return "scaled";
  }
  return "unknown";
}

const char kNotReadable[] = "not a readable grid9 file (damaged, or held by another program)";

}  // namespace

// A subdataset name is accepted on its form alone, since no file of that name exists for GDAL to
// read a header from; Open parses it and reports what is wrong with it.
int Grid9Dataset::Identify(GDALOpenInfo* info) {
  if (IsSubdatasetName(info->pszFilename)) return TRUE;
  return info->pabyHeader != nullptr && info->nHeaderBytes > 0 &&
         LooksLikeGrid(info->pabyHeader, static_cast<std::size_t>(info->nHeaderBytes));
}

// The checks on the header come before PlainGrid is constructed, so a refused update never gets as
// far as opening the grid for writing. *writable is set only for an update and borrows from the
// returned pointer, which must outlive it.
std::unique_ptr<grid9::ReadGrid> Grid9Dataset::OpenGrid(const GridName& name, GDALOpenInfo& info,
                                                        PlainGrid** writable) {
  const char* path = name.path.c_str();
  const bool update = info.eAccess == GA_Update;
  if (update && IsVirtualPath(path)) {
    CPLError(CE_Failure, CPLE_NotSupported,
             "%s: grid9 files open for update on the local file system only (open it read-only)", path);
    return nullptr;
  }
  // Read-only opens go through a byte-range source and write no file;
  // updates map the file itself.
  std::unique_ptr<grid9::ReadGrid> reader;
  grid9::GridHeader header;
  if (!update) {
    reader.reset(OpenReadOnlyGrid(path));
    if (reader == nullptr) return nullptr;
    // Only the size and the layer's fields are copied, because the compression is tested for
    // updates alone, where ReadGridHeader has filled in the header.
    header.Size(reader->Size());
    header.HasHillshade(reader->HasHillshade());
    header.OffsetToHillshade(reader->OffsetToHillshade());
  } else if (!grid9::ReadGridHeader(path, header)) {
    CPLError(CE_Failure, LibraryErrorNum(CPLE_OpenFailed), "%s: %s", path, LibraryReason(kNotReadable));
    return nullptr;
  }
  // A file cut inside its hillshade layer is refused in either mode, as the
  // library's reader refuses it, rather than opened without the layer.
  if (grid9::DamagedHillshade(header)) {
    if (IsVirtualPath(path)) {
      CPLError(CE_Failure, CPLE_OpenFailed, "%s: the hillshade layer its header names does not lie inside the file",
               path);
      return nullptr;
    }
    // The check is run for the reason it leaves behind: LibraryReason then gives the library's own
    // text, with the file's size and what the layer needs.
    if (!grid9::CheckGridFile(path)) {
      CPLError(CE_Failure, CPLE_OpenFailed, "%s", LibraryReason(kNotReadable));
      return nullptr;
    }
  }
  if (info.eAccess == GA_Update) {
    if (name.layer == Layer::kHillshade) {
      CPLError(CE_Failure, CPLE_NotSupported, "%s: the hillshade layer opens read-only", path);
      return nullptr;
    }
    if (header.Compression() != grid9::kUncompressed) {
      CPLError(CE_Failure, CPLE_NotSupported,
               "%s: only plain grids open for update; this one is stored as %s (open it read-only)", path,
               StorageName(header.Compression()));
      return nullptr;
    }
  }
  // Attach divides the bounds by these sizes, so neither may be zero.
  if (header.Size().x <= 0 || header.Size().y <= 0) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: the grid has no cells (%d x %d)", path, header.Size().x,
             header.Size().y);
    return nullptr;
  }
  // A subdataset name can be typed for any grid, so the layer it asks for may not exist.
  if (name.layer == Layer::kHillshade && !header.HasHillshade()) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s: the grid has no hillshade layer", path);
    return nullptr;
  }
  std::unique_ptr<grid9::ReadGrid> grid;
  if (info.eAccess == GA_Update) {
    std::unique_ptr<PlainGrid> plain(new PlainGrid(path));
    if (!plain->IsOpen()) {
      CPLError(CE_Failure, LibraryErrorNum(CPLE_OpenFailed), "%s: %s", path, LibraryReason(kNotReadable));
      return nullptr;
    }
    *writable = plain.get();
    // The raw pointer above is taken before this move empties plain; the object itself stays where
    // it is.
    grid = std::move(plain);
  } else {
    grid = std::move(reader);
  }
  return grid;
}

GDALDataset* Grid9Dataset::Open(GDALOpenInfo* info) {
  if (!Identify(info)) return nullptr;
  GridName name;
  std::string why;
  if (!ParseGridName(info->pszFilename, &name, &why)) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s", why.c_str());
    return nullptr;
  }
  std::unique_ptr<Grid9Dataset> ds(new Grid9Dataset());
  ds->grid = OpenGrid(name, *info, &ds->writable);
  // The dataset is destroyed here without a grid, and its Close then returns at once.
  if (ds->grid == nullptr) return nullptr;
  ds->path = name.path;
  ds->layer = name.layer;
  if (!ds->Attach(info->eAccess)) return nullptr;
  if (name.layer == Layer::kHillshade) {
    // Its PAM entries live in the grid's .aux.xml, under the subdataset's name.
    ds->SetDescription(info->pszFilename);
    // The names have to be set before TryLoadXML, which uses them to find the .aux.xml and the
    // entries for this layer.
    ds->SetPhysicalFilename(name.path.c_str());
    ds->SetSubdatasetName("hillshade");
  }
  ds->TryLoadXML();
  // What the header says wins over items a writer kept in the .aux.xml.
  ds->PublishHeader();
  // This follows TryLoadXML because the saved no-data value comes from there. The cast holds
  // because OpenGrid refuses the hillshade layer for update, so a writable dataset has the cell
  // band.
  if (ds->writable != nullptr) static_cast<Grid9CellBand*>(ds->GetRasterBand(1))->AdoptSavedNoData();
  // External overviews (gdaladdo): path.ovr.
  if (name.layer == Layer::kCells) ds->oOvManager.Initialize(ds.get(), name.path.c_str());
  return ds.release();
}

bool Grid9Dataset::Attach(GDALAccess access) {
  if (writable != nullptr) {
    // For a writable grid both members point to one griderator; cells owns it and writeCells must
    // not be deleted.
    writeCells = writable->GetWriteIterator();
    cells.reset(writeCells);
  } else {
    cells.reset(grid->GetReadIterator());
  }
  if (cells == nullptr) {
    CPLError(CE_Failure, CPLE_OutOfMemory, "%s: no griderator for its cells", path.c_str());
    return false;
  }
  // The header the grid itself holds: the file may have changed since the first read.
  grid9::ReadGrid& grid = *this->grid;
  header.Size(grid.Size());
  header.DataFormat(grid.DataFormat());
  header.Compression(grid.Compression());
  header.Class(grid.Class());
  grid.GetMinVal(header.minVal);
  grid.GetMaxVal(header.maxVal);
  grid.GetMBR(header.mbr[0], header.mbr[1], header.mbr[2], header.mbr[3]);
  grid.GetCoordSys(header.coordSys, sizeof header.coordSys);
  grid.GetColors(&header.inflections);
  grid.GetNullColor(&header.nullTransparent, &header.nullColor);
  header.HasHillshade(grid.HasHillshade());

  eAccess = access;
  nRasterXSize = header.Size().x;
  nRasterYSize = header.Size().y;

  // Bounds are (x min, y min, x max, y max); row 0 lies at the north.
  const double* mbr = header.mbr;
  // Bounds of (500000, 4000000, 500100, 4000060) with 50 columns and 20 rows give cells 2 wide and
  // 3 high, and the transform {500000, 2, 0, 4000060, 0, -3}.
  const double cellWidth = (mbr[2] - mbr[0]) / nRasterXSize;
  const double cellHeight = (mbr[3] - mbr[1]) / nRasterYSize;
  // Bounds that are empty, reversed or not finite leave hasTransform false, and GetGeoTransform
  // then answers from the .aux.xml.
  if (std::isfinite(cellWidth) && std::isfinite(cellHeight) && cellWidth > 0 && cellHeight > 0) {
    hasTransform = true;
    const double t[6] = {mbr[0], cellWidth, 0, mbr[3], 0, -cellHeight};
    std::memcpy(transform, t, sizeof t);
  }
  // A text that names no coordinate system stays in the metadata only.
  if (!GridTextToCrs(header.coordSys, &srs)) srs.Clear();

  PublishHeader();

  if (layer == Layer::kHillshade) {
    SetBand(1, new Grid9HillshadeBand(this));
  } else {
    SetBand(1, new Grid9CellBand(this, access));
  }
  SetDescription(path.c_str());
  return true;
}

// The items are set through GDALMajorObject, past this class's own SetMetadataItem, which would
// take a colour item as a change to the header. A null value removes an item, so one loaded from
// the .aux.xml does not outlive a header that lacks it.
void Grid9Dataset::PublishHeader() {
  // A grid made by Create reports the storage kind it will be written in.
  const char* storage = StorageName(header.Compression());
  if (compressOptions.size() > 0) storage = compressOptions.FetchNameValue("STORAGE");
  GDALMajorObject::SetMetadataItem("GRID9_STORAGE", storage);
  GDALMajorObject::SetMetadataItem("GRID9_CELL_FORMAT",
                                   header.DataFormat() == grid9::kDoubleCells ? "float64" : "int32");
  GDALMajorObject::SetMetadataItem("GRID9_CLASS", header.Class() == grid9::kClassified ? "classified" : "continuous");
  GDALMajorObject::SetMetadataItem("GRID9_COORDSYS", header.coordSys[0] != '\0' ? header.coordSys : nullptr);
  const bool ramp = header.Class() == grid9::kContinuous && header.inflections.count > 0;
  GDALMajorObject::SetMetadataItem("COLOR_RAMP", ramp ? RampText(header.inflections).c_str() : nullptr);
  GDALMajorObject::SetMetadataItem(
      "GRID9_NULL_COLOR", header.nullTransparent ? "transparent" : grid9::ColorText(header.nullColor).c_str());

  // Named in the metadata, not under SUBDATASETS: clients such as
  // rioxarray and QGIS would then open the layer in place of the cells.
  const std::string shade = HillshadeLayerName();
  if (!shade.empty()) GDALMajorObject::SetMetadataItem("GRID9_HILLSHADE", shade.c_str());
}

// Close has to run here, while the band still exists and FlushCache still resolves to this class.
// Its result is lost, so a caller that needs it calls Close first.
Grid9Dataset::~Grid9Dataset() { Close(); }

// The base class goes first, since writing its cached blocks can change cells. The lock is taken
// only afterwards: those writes use the grid under the same mutex, which is not recursive.
FlushResult Grid9Dataset::FlushCache(bool atClosing) {
  GDALPamDataset::FlushCache(atClosing);
  bool ok = true;
  if (writable != nullptr && cellsChanged) {
    std::lock_guard<std::mutex> hold(lock);
    ok = FindRange();
  }
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
  // Where the function returns void, a failure shows only in cellsChanged staying set, which Close
  // tests.
  return ok ? CE_None : CE_Failure;
#else
  (void)ok;
#endif
}

CPLErr Grid9Dataset::Close() {
  if (grid == nullptr) return CE_None;
  // Blocks still in GDAL's cache reach the grid, and the range the header.
  FlushCache(true);
  bool ok = !writeFailed && !cellsChanged;  // cellsChanged stays set when the range could not be found
  // Only a grid being created is reported as not written; a file open for update keeps its place
  // on disk, and Close still returns CE_Failure.
  if (writeFailed && creating) {
    CPLError(CE_Failure, CPLE_FileIO, "%s: not written, because some of its cells could not be", GetDescription());
  }
  if (writable != nullptr) {
    const std::int64_t reserved = static_cast<Grid9CellBand*>(GetRasterBand(1))->ReservedCellsWritten();
    if (reserved > 0) {
      CPLError(CE_Warning, CPLE_AppDefined,
               "%s: %lld cells were written as -2147483648, which grid9 keeps for cells without a value; they read "
               "back as cells without a value",
               GetDescription(), static_cast<long long>(reserved));
    }
  }
  // A compressed grid made by Create: the staged cells are encoded now, and
  // the staging grid goes.
  const bool staged = creating && compressOptions.size() > 0;
  // Encoding reads the staged cells, so it must finish before the staging grid is abandoned and
  // closed below.
  if (ok && staged) ok = WriteCompressed();
  std::lock_guard<std::mutex> hold(lock);
  // A plain grid made by Create survives only when all went well; a staging grid is dropped in
  // either case. An updated file is never abandoned.
  if (creating && (!ok || staged)) writable->Abandon();
  // The griderator goes before the grid it walks over.
  cells.reset();
  writeCells = nullptr;
  writable = nullptr;
  // CloseGrid takes over the grid and reports a failure that a destructor could not. Releasing it
  // also leaves the member null, which makes a second Close harmless.
  const bool closed = grid9::CloseGrid(grid.release());
  // Moved into a local, the output is destroyed on every return below, and the early returns leave
  // without a Commit.
  const std::unique_ptr<VirtualOutput> copy = std::move(output);
  if (!ok) return CE_Failure;
  // A staging grid's close result does not matter, as its cells are already encoded elsewhere or
  // the failure has been returned.
  if (!closed && !staged) {
    CPLError(CE_Failure, LibraryErrorNum(CPLE_FileIO), "%s: %s", GetDescription(),
             LibraryReason("the grid could not be closed"));
    return CE_Failure;
  }
  // A grid for a virtual path is complete only once it has been copied there.
  if (copy != nullptr && !copy->Commit()) return CE_Failure;
  return CE_None;
}

// The caller holds the lock. A grid without a single value gets the range 0 to 0.
bool Grid9Dataset::FindRange() {
  const int width = nRasterXSize;
  bool any = false;
  double lo = 0, hi = 0;
  std::vector<double> row(width);
  for (int y = 0; y < nRasterYSize; ++y) {
    if (!ReadRowInto(*cells, y, width, row.data())) {
      CPLError(CE_Failure, CPLE_FileIO, "%s: row %d cannot be read back: %s", GetDescription(), y,
               LibraryReason("outside the grid"));
      return false;
    }
    for (double v : row) {
      if (std::isnan(v) || v == grid9::kNoValueDouble) continue;
      // The first value sets both ends, or the starting zeros would count as cells: 5, 3, 9 gives
      // (5, 5), (3, 5), (3, 9).
      if (!any || v < lo) lo = v;
      if (!any || v > hi) hi = v;
      any = true;
    }
  }
  writable->SetValueRange(lo, hi);
  header.minVal = lo;
  header.maxVal = hi;
  // Cleared only once every row has been read; the early return above leaves it set, and Close
  // then fails.
  cellsChanged = false;
  return true;
}

CPLErr Grid9Dataset::GetGeoTransform(double* out) {
  if (!hasTransform) return GDALPamDataset::GetGeoTransform(out);
  std::memcpy(out, transform, sizeof transform);
  return CE_None;
}

const OGRSpatialReference* Grid9Dataset::GetSpatialRef() const {
  return srs.IsEmpty() ? GDALPamDataset::GetSpatialRef() : &srs;
}

CPLErr Grid9Dataset::SetGeoTransform(double* t) {
  if (writable == nullptr) {
    CPLError(CE_Failure, CPLE_NoWriteAccess,
             "%s is open read-only; its bounds are in its header (open it for update, as gdal_edit.py does, to "
             "change them)",
             GetDescription());
    return CE_Failure;
  }
  // The negated comparisons also refuse NaN, which t[1] <= 0 would let through.
  if (t[2] != 0 || t[4] != 0 || !(t[1] > 0) || !(t[5] < 0)) {
    CPLError(CE_Failure, CPLE_NotSupported,
             "%s: grid9 grids are north-up with row 0 at the north; this geotransform is rotated or flipped",
             GetDescription());
    return CE_Failure;
  }
  std::lock_guard<std::mutex> hold(lock);
  std::memcpy(transform, t, sizeof transform);
  hasTransform = true;
  // Bounds are (x min, y min, x max, y max).
  const double mbr[4] = {t[0], t[3] + nRasterYSize * t[5], t[0] + nRasterXSize * t[1], t[3]};
  // This reverses the sum in Attach: a top of 4000060 and 20 rows of -3 give a y min of 4000000.
  writable->SetBounds(mbr[0], mbr[1], mbr[2], mbr[3]);
  std::memcpy(header.mbr, mbr, sizeof mbr);
  return CE_None;
}

CPLErr Grid9Dataset::SetSpatialRef(const OGRSpatialReference* crs) {
  if (writable == nullptr) {
    CPLError(CE_Failure, CPLE_NoWriteAccess,
             "%s is open read-only; its coordinate system is in its header (open it for update, as gdal_edit.py "
             "does, to change it)",
             GetDescription());
    return CE_Failure;
  }
  std::string text;
  // A null or empty CRS leaves the text empty, which erases the one in the header.
  if (crs != nullptr && !crs->IsEmpty()) {
    std::string why;
    if (!CrsToGridText(*crs, &text, &why)) {
      if (!dropLongCrs) {
        CPLError(CE_Failure, CPLE_NotSupported, "%s: %s%s", GetDescription(), why.c_str(),
                 creating ? " (creation option DROP_LONG_CRS=YES writes the grid without it)" : "");
        return CE_Failure;
      }
      CPLError(CE_Warning, CPLE_AppDefined, "%s: %s; written without a coordinate system", GetDescription(),
               why.c_str());
      // The empty text is still stored below, so a CRS set earlier does not remain in its place.
      text.clear();
    }
  }
  std::lock_guard<std::mutex> hold(lock);
  writable->SetCoordSys(text.c_str());
  std::snprintf(header.coordSys, sizeof header.coordSys, "%s", text.c_str());
  // The CRS is read back from the stored text rather than copied from the argument, so
  // GetSpatialRef gives what reopening the file would give, in GIS axis order.
  if (text.empty() || !GridTextToCrs(text.c_str(), &srs)) srs.Clear();
  GDALMajorObject::SetMetadataItem("GRID9_COORDSYS", text.empty() ? nullptr : text.c_str());
  return CE_None;
}

}  // namespace grid9_gdal
