// CreateCopy: any GDAL raster written as a grid9 file.
#pragma once

#include <string>

#include <gdal_priv.h>

namespace grid9_gdal {

// The creation options, as GDAL's XML list.
extern const char kCreationOptions[];

GDALDataset* CreateCopy(const char* path, GDALDataset* source, int strict, char** options,
                        GDALProgressFunc progress, void* progressData);

// Writes source as the grid file path (under a temporary name beside it,
// renamed when complete). False, with a GDAL error and no file left, when
// it cannot; progress may be null.
bool CopyIntoGridFile(const char* path, GDALDataset* source, int strict, char** options, GDALProgressFunc progress,
                      void* progressData);

// path, made absolute against the current directory when it is relative.
std::string AbsolutePath(const char* path);

}  // namespace grid9_gdal
