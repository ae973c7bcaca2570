// Coordinate systems to and from the 255-character coordinate-system text of
// a grid file. Depends on GDAL's OGR and the standard library only, so that
// any GDAL-aware part of the project can use it.
#pragma once

#include <string>

#include <ogr_spatialref.h>

namespace grid9_gdal {

// The most characters a grid file's coordinate-system text holds.
constexpr std::size_t kCoordSysChars = 255;

// The shortest text that names srs and fits the field: "EPSG:n" (or another
// authority's "AUTH:n") when the CRS carries a code or GDAL identifies one
// (AutoIdentifyEPSG, or an EPSG entry it finds fully equivalent), else WKT,
// else a PROJ string. False, with the reason in *error, when no such text fits.
bool CrsToGridText(const OGRSpatialReference& srs, std::string* text, std::string* error);

// Reads a grid file's coordinate-system text into srs (axis order as GIS
// software uses it: x east, y north). False for an empty text or one that
// names no coordinate system. Never reads a file or the network.
bool GridTextToCrs(const char* text, OGRSpatialReference* srs);

// A coordinate system's name, for instance "WGS 84 / UTM zone 31N"; empty
// when it has none.
std::string CrsName(const OGRSpatialReference& srs);

}  // namespace grid9_gdal
