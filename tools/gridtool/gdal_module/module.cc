// The module's table, its failure texts, and the calls that need no raster:
// coordinate systems and driver names.
#include "module.h"

#include <cstdlib>
#include <cstring>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "crs_text.h"
#include "gdal_module_api.h"
#include "rasters.h"

namespace gridtool_gdal {

namespace {

thread_local std::string lastError;

// Copies text into a caller's buffer; 0 (with a reason) when it does not fit.
int CopyOut(const std::string& text, char* out, int outSize) {
  if (out == nullptr || outSize <= 0 || text.size() >= static_cast<std::size_t>(outSize)) {
    SetError("the text does not fit its buffer");
    return 0;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}

// GDAL's messages are kept for the one line gridtool prints, never printed.
// A small block cache: rows are read in bands, each once per pass, so
// caching more would only hold the raster in memory.
struct Setup {
  Setup() {
    CPLSetErrorHandler(CPLQuietErrorHandler);
    if (std::getenv("GDAL_CACHEMAX") == nullptr) GDALSetCacheMax64(static_cast<GIntBig>(8) << 20);
    // Uncompressed GeoTIFF rows are read straight into gridtool's band,
    // past the block cache.
    if (CPLGetConfigOption("GTIFF_DIRECT_IO", nullptr) == nullptr) CPLSetConfigOption("GTIFF_DIRECT_IO", "YES");
  }
};
const Setup setup;

const char* Version() { return GDALVersionInfo("RELEASE_NAME"); }

int CoordSysFromText(const char* text, char* out, int outSize) {
  return Guarded(0, [&] {
    CPLErrorReset();
    OGRSpatialReference srs;
    if (!grid9_gdal::GridTextToCrs(text, &srs)) {
      SetError("names no coordinate system that GDAL knows");
      return 0;
    }
    std::string grid, why;
    if (!grid9_gdal::CrsToGridText(srs, &grid, &why)) {
      SetError(why);
      return 0;
    }
    return CopyOut(grid, out, outSize);
  });
}

int CoordSysName(const char* coordSys, char* out, int outSize) {
  return Guarded(0, [&] {
    OGRSpatialReference srs;
    if (!grid9_gdal::GridTextToCrs(coordSys, &srs)) {
      SetError("names no coordinate system");
      return 0;
    }
    return CopyOut(grid9_gdal::CrsName(srs), out, outSize);
  });
}

int CoordSysPrj(const char* coordSys, char* out, int outSize) {
  return Guarded(0, [&] {
    OGRSpatialReference srs;
    if (!grid9_gdal::GridTextToCrs(coordSys, &srs)) {
      SetError("names no coordinate system");
      return 0;
    }
    srs.morphToESRI();
    char* wkt = nullptr;
    if (srs.exportToWkt(&wkt) != OGRERR_NONE || wkt == nullptr) {
      CPLFree(wkt);
      SetError("GDAL cannot write it as WKT");
      return 0;
    }
    const std::string text = wkt;
    CPLFree(wkt);
    return CopyOut(text, out, outSize);
  });
}

int DriverForExtension(const char* extension, char* out, int outSize) {
  return Guarded(0, [&] {
    RegisterDrivers();
    GDALDriverManager* manager = GetGDALDriverManager();
    for (int i = 0; i < manager->GetDriverCount(); ++i) {
      GDALDriver* d = manager->GetDriver(i);
      if (d->GetMetadataItem(GDAL_DCAP_RASTER) == nullptr) continue;
      if (d->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr && d->GetMetadataItem(GDAL_DCAP_CREATECOPY) == nullptr)
        continue;
      const char* list = d->GetMetadataItem(GDAL_DMD_EXTENSIONS);
      if (list == nullptr) continue;
      char** words = CSLTokenizeString(list);
      const bool claims = CSLFindString(words, extension) >= 0;
      CSLDestroy(words);
      if (claims) return CopyOut(d->GetDescription(), out, outSize);
    }
    SetError("no GDAL driver writes this extension");
    return 0;
  });
}

void FreeText(char* text) { std::free(text); }

const GridtoolGdalApi kApi = {
    GRIDTOOL_GDAL_ABI, LastError,    Version,     CoordSysFromText, CoordSysName, DriverForExtension,
    OpenSource,        SourceClass,  ReadRows,    ReadNativeRows,     CloseSource,  CreateSink,   WriteRows,
    FinishSink,        FreeText,     CloseSink,   CoordSysPrj,
};

}  // namespace

void SetError(const std::string& text) { lastError = text; }
const char* LastError() { return lastError.c_str(); }

void RegisterDrivers() {
  static const bool registered = [] {
    GDALAllRegister();
    return true;
  }();
  (void)registered;
}

std::string GdalMessage(const std::string& fallback) {
  const char* m = CPLGetLastErrorMsg();
  return m != nullptr && *m != '\0' ? std::string(m) : fallback;
}

}  // namespace gridtool_gdal

extern "C" __attribute__((visibility("default"))) const GridtoolGdalApi* gridtool_gdal_api(void) {
  return &gridtool_gdal::kApi;
}
