// The module's raster calls: reading a source in bands of rows, and writing
// a raster through a dataset held in memory.
#pragma once

#include "gdal_module_api.h"

namespace gridtool_gdal {

GridtoolGdalSource* OpenSource(const char* path, int wantCoordSys, GridtoolGdalSourceInfo* info);
int SourceClass(GridtoolGdalSource* source, int i, GridtoolGdalClass* out);
int ReadRows(GridtoolGdalSource* source, int first, int count, double* out);
int ReadNativeRows(GridtoolGdalSource* source, int first, int count, void* out);
void CloseSource(GridtoolGdalSource* source);

GridtoolGdalSink* CreateSink(const GridtoolGdalSinkShape* shape);
int WriteRows(GridtoolGdalSink* sink, int first, int count, const double* rows);
int FinishSink(GridtoolGdalSink* sink, const char* path, char** files);
void CloseSink(GridtoolGdalSink* sink);

}  // namespace gridtool_gdal
