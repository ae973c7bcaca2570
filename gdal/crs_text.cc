#include "crs_text.h"

#include <cstring>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_srs_api.h>

namespace grid9_gdal {

namespace {

// An exported text, freed with CPLFree; empty on failure.
std::string Exported(OGRErr result, char* text) {
  std::string out = result == OGRERR_NONE && text != nullptr ? text : "";
  CPLFree(text);
  return out;
}

std::string Wkt(const OGRSpatialReference& srs, const char* format) {
  const char* options[] = {format, "MULTILINE=NO", nullptr};
  char* text = nullptr;
  const OGRErr result = srs.exportToWkt(&text, options);
  return Exported(result, text);
}

std::string Proj(const OGRSpatialReference& srs) {
  char* text = nullptr;
  const OGRErr result = srs.exportToProj4(&text);
  return Exported(result, text);
}

// "AUTH:code" for the CRS as a whole, when it carries one.
std::string AuthorityText(const OGRSpatialReference& srs) {
  const char* name = srs.GetAuthorityName(nullptr);
  const char* code = srs.GetAuthorityCode(nullptr);
  if (name == nullptr || code == nullptr || *name == '\0' || *code == '\0') return "";
  return std::string(name) + ":" + code;
}

// The EPSG entry that GDAL finds equivalent in every respect (a match of
// confidence 100), as .prj files without codes usually have; "" when none.
std::string ExactEpsgMatch(const OGRSpatialReference& srs) {
  int count = 0;
  int* confidence = nullptr;
  OGRSpatialReferenceH* matches = srs.FindMatches(nullptr, &count, &confidence);
  std::string code;
  for (int i = 0; i < count && code.empty(); ++i) {
    const OGRSpatialReference* match = OGRSpatialReference::FromHandle(matches[i]);
    const char* name = match->GetAuthorityName(nullptr);
    if (confidence[i] == 100 && name != nullptr && EQUAL(name, "EPSG")) code = AuthorityText(*match);
  }
  OSRFreeSRSArray(matches);
  CPLFree(confidence);
  return code;
}

}  // namespace

bool CrsToGridText(const OGRSpatialReference& srs, std::string* text, std::string* error) {
  if (srs.IsEmpty()) {
    *text = "";
    return true;
  }
  // A code the CRS carries, or one GDAL recognises it by.
  std::string code = AuthorityText(srs);
  if (code.empty()) {
    OGRSpatialReference identified(srs);
    if (identified.AutoIdentifyEPSG() == OGRERR_NONE) code = AuthorityText(identified);
  }
  if (code.empty()) code = ExactEpsgMatch(srs);
  OGRSpatialReference check;
  if (!code.empty() && code.size() <= kCoordSysChars && GridTextToCrs(code.c_str(), &check)) {
    *text = code;
    return true;
  }
  // Otherwise the shortest WKT that fits, and a PROJ string after that.
  std::string best;
  for (const char* format : {"FORMAT=WKT1", "FORMAT=WKT2_2019"}) {
    const std::string wkt = Wkt(srs, format);
    if (!wkt.empty() && wkt.size() <= kCoordSysChars && (best.empty() || wkt.size() < best.size())) best = wkt;
  }
  if (best.empty()) {
    const std::string proj = Proj(srs);
    if (!proj.empty() && proj.size() <= kCoordSysChars) best = proj;
  }
  if (best.empty()) {
    const std::size_t shortest = Wkt(srs, "FORMAT=WKT1").size();
    *error = "the coordinate system has no EPSG code and its shortest text (" + std::to_string(shortest) +
             " characters of WKT) does not fit the " + std::to_string(kCoordSysChars) +
             " characters a grid9 file holds";
    return false;
  }
  *text = best;
  return true;
}

bool GridTextToCrs(const char* text, OGRSpatialReference* srs) {
  if (text == nullptr || *text == '\0') return false;
  OGRSpatialReference parsed;
  // A text that names nothing is an answer here, not an error to report.
  CPLErrorStateBackuper keepState;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  // The text comes from a file: it may name a CRS, never a file or a URL to fetch.
  if (parsed.SetFromUserInput(text, OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()) != OGRERR_NONE ||
      parsed.IsEmpty()) {
    return false;
  }
  parsed.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  *srs = parsed;
  return true;
}

std::string CrsName(const OGRSpatialReference& srs) {
  const char* name = srs.GetName();
  return name != nullptr ? name : "";
}

}  // namespace grid9_gdal
