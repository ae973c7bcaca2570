#include "gdal_io.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "atomic_output.h"
#include "cell_buffer.h"
#include "errors.h"
#include "grid_io.h"
#include "progress.h"

#ifdef GRIDTOOL_WITH_GDAL
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "crs_text.h"
#endif

namespace gridtool {

namespace {

std::string Trimmed(const std::string& text) {
  const char* spaces = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(spaces);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

}  // namespace

#ifdef GRIDTOOL_WITH_GDAL

namespace {

void RegisterDrivers() {
  static const bool registered = [] {
    GDALAllRegister();
    return true;
  }();
  (void)registered;
}

// GDAL's messages are kept, not printed: the tool reports one line.
class QuietGdal {
 public:
  QuietGdal() {
    RegisterDrivers();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
  }
  ~QuietGdal() { CPLPopErrorHandler(); }
  QuietGdal(const QuietGdal&) = delete;
  QuietGdal& operator=(const QuietGdal&) = delete;

  static std::string Message(const std::string& fallback) {
    const char* m = CPLGetLastErrorMsg();
    return m != nullptr && *m != '\0' ? std::string(m) : fallback;
  }
};

struct CloseDataset {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, CloseDataset>;

bool IsNoData(double v, bool hasNodata, double nodata) {
  return std::isnan(v) || v == kNoValue || (hasNodata && (v == nodata || (std::isnan(nodata) && std::isnan(v))));
}

}  // namespace

bool WithGdal() { return true; }

std::string CoordSysFromText(const std::string& text, const std::string& source) {
  const std::string t = Trimmed(text);
  if (t.empty()) return "";
  QuietGdal quiet;
  OGRSpatialReference srs;
  if (!grid9_gdal::GridTextToCrs(t.c_str(), &srs)) Fail(source + " names no coordinate system that GDAL knows");
  std::string out, why;
  if (!grid9_gdal::CrsToGridText(srs, &out, &why)) Fail(source + ": " + why + " (give --coordsys to set another)");
  return out;
}

std::string CoordSysName(const std::string& coordSys) {
  if (coordSys.empty()) return "";
  QuietGdal quiet;
  OGRSpatialReference srs;
  if (!grid9_gdal::GridTextToCrs(coordSys.c_str(), &srs)) return "";
  return grid9_gdal::CrsName(srs);
}

AsciiGridSummary ReadGdalRaster(const std::string& path, CellBuffer* cells, const AsciiHeaderCheck& check,
                                std::string* coordSys) {
  QuietGdal quiet;
  Dataset ds(GDALDataset::FromHandle(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr,
                                                nullptr)));
  if (!ds) Fail("cannot read " + path + ": " + QuietGdal::Message("GDAL does not know its format"));
  if (ds->GetRasterCount() < 1) Fail(path + " has no raster band");
  const int columns = ds->GetRasterXSize(), rows = ds->GetRasterYSize();
  if (columns < 1 || rows < 1 || columns > 32767 || rows > 32767)
    Fail(Format("%s: %d x %d cells is not a size a grid can have (1 to 32767 each way)", path.c_str(), columns, rows));
  double gt[6] = {0, 1, 0, static_cast<double>(rows), 0, -1};  // no geotransform: cell units, row 0 at the top
  if (ds->GetGeoTransform(gt) != CE_None) {
    gt[0] = 0, gt[1] = 1, gt[2] = 0, gt[3] = rows, gt[4] = 0, gt[5] = -1;
  }
  if (gt[2] != 0 || gt[4] != 0)
    Fail(path + " is rotated or sheared; grid cells run along the axes (gdalwarp it to a north-up raster first)");
  if (!(gt[1] > 0) || !(gt[5] != 0) || !std::isfinite(gt[0]) || !std::isfinite(gt[3]))
    Fail(path + " has a geotransform without a usable cell size");

  AsciiGridSummary s;
  AsciiGridHeader& g = s.header;
  g.columns = columns;
  g.rows = rows;
  g.sizeLine = 0;
  g.cellWidth = gt[1];
  g.cellHeight = std::fabs(gt[5]);
  g.xMin = gt[0];
  const bool southUp = gt[5] > 0;  // row 0 at the south: read the rows the other way
  g.yMin = southUp ? gt[3] : gt[3] + gt[5] * rows;
  if (!std::isfinite(g.XMax()) || !std::isfinite(g.YMax())) Fail(path + ": the bounds are out of range");
  if (check) check(g);

  const OGRSpatialReference* srs = ds->GetSpatialRef();
  if (coordSys != nullptr) coordSys->clear();
  if (coordSys != nullptr && srs != nullptr && !srs->IsEmpty()) {
    std::string why;
    if (!grid9_gdal::CrsToGridText(*srs, coordSys, &why))
      Fail(path + ": " + why + " (give --coordsys to set another)");
  }

  GDALRasterBand* band = ds->GetRasterBand(1);
  int hasNodata = 0;
  const double nodata = band->GetNoDataValue(&hasNodata);
  cells->Reserve(static_cast<std::int64_t>(columns) * rows);
  std::vector<double> row(columns);
  bool any = false;
  Progress progress("import: reading", static_cast<std::int64_t>(columns) * rows);
  for (int y = 0; y < rows; ++y) {
    const int sourceRow = southUp ? rows - 1 - y : y;
    if (band->RasterIO(GF_Read, 0, sourceRow, columns, 1, row.data(), columns, 1, GDT_Float64, 0, 0, nullptr) !=
        CE_None)
      Fail("cannot read " + path + ": " + QuietGdal::Message("a row could not be read"));
    for (int x = 0; x < columns; ++x) {
      double v = row[x];
      if (IsNoData(v, hasNodata != 0, nodata)) {
        v = kNoValue;
        ++s.nulls;
      } else {
        if (std::isinf(v)) Fail(Format("%s: the cell at column %d, row %d is infinite", path.c_str(), x, y));
        if (!any || v < s.minValue) s.minValue = v;
        if (!any || v > s.maxValue) s.maxValue = v;
        any = true;
        if (v != std::floor(v) || v < -2147483647.0 || v > 2147483647.0) s.allIntegers = false;
      }
      cells->Add(v);
    }
    progress.Update(static_cast<std::int64_t>(y + 1) * columns);
  }
  return s;
}

std::string GdalDriverForPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "tif" || ext == "tiff") return "GTiff";
  if (ext.empty()) return "";
  QuietGdal quiet;
  GDALDriverManager* manager = GetGDALDriverManager();
  for (int i = 0; i < manager->GetDriverCount(); ++i) {
    GDALDriver* d = manager->GetDriver(i);
    if (d->GetMetadataItem(GDAL_DCAP_RASTER) == nullptr) continue;
    if (d->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr && d->GetMetadataItem(GDAL_DCAP_CREATECOPY) == nullptr)
      continue;
    const char* list = d->GetMetadataItem(GDAL_DMD_EXTENSIONS);
    if (list == nullptr) continue;
    char** words = CSLTokenizeString(list);
    const bool claims = CSLFindString(words, ext.c_str()) >= 0;
    CSLDestroy(words);
    if (claims) return d->GetDescription();
  }
  return "";
}

void WriteGdalRaster(const std::string& in, const std::string& out, const std::string& driverName) {
  QuietGdal quiet;
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName.c_str());
  if (driver == nullptr || driver->GetMetadataItem(GDAL_DCAP_RASTER) == nullptr)
    Fail("GDAL has no raster format '" + driverName + "' ('gdalinfo --formats' lists them)");
  if (driver->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr && driver->GetMetadataItem(GDAL_DCAP_CREATECOPY) == nullptr)
    Fail("the GDAL format " + driverName + " cannot write files");
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
  if (memory == nullptr) Fail("GDAL's MEM format is missing");

  grid9::GridHeader header = ReadHeaderOrFail(in);
  const grid9::GridPosition size = header.Size();
  const double cw = (header.mbr[2] - header.mbr[0]) / size.x, ch = (header.mbr[3] - header.mbr[1]) / size.y;
  if (!(cw > 0) || !(ch > 0) || !std::isfinite(cw) || !std::isfinite(ch))
    Fail(in + " has no usable bounds (x max must exceed x min and y max exceed y min)");
  const bool integers = IntegerCells(header);
  const GDALDataType type = integers ? GDT_Int32 : GDT_Float64;
  Dataset source(memory->Create("", size.x, size.y, 1, type, nullptr));
  if (!source) Fail("cannot hold " + in + " in memory: " + QuietGdal::Message("out of memory"));
  GDALRasterBand* band = source->GetRasterBand(1);
  {
    OpenedGrid grid = OpenOrFail(in);
    grid9::ReadGrideratorPtr cells(ReadCells(*grid, in));
    std::vector<std::int32_t> intRow(integers ? size.x : 0);
    std::vector<double> doubleRow(integers ? 0 : size.x);
    void* row = integers ? static_cast<void*>(intRow.data()) : static_cast<void*>(doubleRow.data());
    Progress progress("export", static_cast<std::int64_t>(size.x) * size.y);
    for (std::int32_t y = 0; y < size.y; ++y) {
      cells->MoveTo(grid9::GridPosition(0, y));
      const std::int32_t got =
          integers ? grid9::ReadRun(*cells, intRow.data(), size.x) : grid9::ReadRun(*cells, doubleRow.data(), size.x);
      if (got != size.x) FailRead(in);
      if (band->RasterIO(GF_Write, 0, y, size.x, 1, row, size.x, 1, type, 0, 0, nullptr) != CE_None)
        Fail("cannot hold " + in + " in memory: " + QuietGdal::Message("a row was refused"));
      progress.Update(static_cast<std::int64_t>(y + 1) * size.x);
    }
  }
  double gt[6] = {header.mbr[0], cw, 0, header.mbr[3], 0, -ch};
  source->SetGeoTransform(gt);
  char coordSys[256];
  header.GetCoordSys(coordSys, sizeof coordSys);
  OGRSpatialReference srs;
  if (grid9_gdal::GridTextToCrs(coordSys, &srs)) source->SetSpatialRef(&srs);
  band->SetNoDataValue(kNoValue);

  PendingOutput output(out);
  const std::string temp = output.TempPath();
  CPLErrorReset();
  Dataset written(driver->CreateCopy(temp.c_str(), source.get(), FALSE, nullptr, nullptr, nullptr));
  if (!written) Fail("cannot write " + out + " as " + driverName + ": " + QuietGdal::Message("GDAL refused it"));
  std::vector<std::string> files;
  char** list = written->GetFileList();
  for (char** f = list; f != nullptr && *f != nullptr; ++f) files.push_back(*f);
  CSLDestroy(list);
  written.reset();
  // Files the format makes beside the main one, named after it.
  std::vector<std::pair<std::string, std::string>> beside;
  const std::string tempStem = temp.substr(0, temp.find_last_of('.'));
  const std::string resolved = ResolveLinks(out);
  const std::size_t outDot = resolved.find_last_of('.');
  const std::size_t outSlash = resolved.find_last_of('/');
  const std::string outStem =
      outDot != std::string::npos && (outSlash == std::string::npos || outDot > outSlash) ? resolved.substr(0, outDot)
                                                                                           : resolved;
  for (const std::string& f : files) {
    if (f == temp) continue;
    if (f.compare(0, temp.size(), temp) == 0) {
      beside.emplace_back(f, resolved + f.substr(temp.size()));
    } else if (f.compare(0, tempStem.size(), tempStem) == 0) {
      beside.emplace_back(f, outStem + f.substr(tempStem.size()));
    }
  }
  const auto removeBeside = [&] {
    for (const auto& b : beside) std::remove(b.first.c_str());
  };
  if (CPLGetLastErrorType() == CE_Failure) {
    removeBeside();
    Fail("cannot write " + out + " as " + driverName + ": " + QuietGdal::Message("GDAL failed"));
  }
  for (const auto& b : beside) {
    if (std::rename(b.first.c_str(), b.second.c_str()) != 0) {
      const int error = errno;
      removeBeside();
      Fail(Format("cannot write %s: %s", b.second.c_str(), ErrnoText(error).c_str()));
    }
  }
  output.Commit();
}

#else  // without GDAL

bool WithGdal() { return false; }

std::string CoordSysFromText(const std::string& text, const std::string& source) {
  const std::string t = Trimmed(text);
  if (t.size() > 255)
    Fail(Format("%s holds a coordinate system of %zu characters, more than the 255 a grid file holds; gridtool was "
                "built without GDAL, which would shorten it (give --coordsys)",
                source.c_str(), t.size()));
  return t;
}

std::string CoordSysName(const std::string&) { return ""; }

AsciiGridSummary ReadGdalRaster(const std::string& path, CellBuffer*, const AsciiHeaderCheck&, std::string*) {
  Fail("gridtool was built without GDAL: it reads only ASCII grids, not " + path);
}

std::string GdalDriverForPath(const std::string&) { return ""; }

void WriteGdalRaster(const std::string&, const std::string& out, const std::string&) {
  Fail("gridtool was built without GDAL: it writes only ASCII grids (.asc), not " + out);
}

#endif

}  // namespace gridtool
