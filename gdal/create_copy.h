// CreateCopy: any GDAL raster written as a grid9 file.
#pragma once

#include <gdal_priv.h>

namespace grid9_gdal {

// The creation options, as GDAL's XML list.
extern const char kCreationOptions[];

GDALDataset* CreateCopy(const char* path, GDALDataset* source, int strict, char** options,
                        GDALProgressFunc progress, void* progressData);

}  // namespace grid9_gdal
