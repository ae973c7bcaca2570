// gridtool's GDAL module (gridtool_gdal.so): found beside the installed
// library or the built tool, and opened only when a command needs GDAL.
#pragma once

#include <string>

#include "gdal_module_api.h"

namespace gridtool {

// Where the module is looked for, first found wins: $GRIDTOOL_GDAL_MODULE;
// lib/grid9/ of the prefix the tool is installed in; the tool's own folder
// (the build tree). "" when gridtool was built without GDAL.
std::string GdalModulePath();

// The GDAL release the module was built against ("3.6.2"), "" without one.
const char* GdalBuildVersion();

// The module's table, loading it on the first call; null when there is no
// module or it cannot be loaded (*why says which, when given).
const GridtoolGdalApi* GdalModule(std::string* why = nullptr);

// The table, or a Failure: "<what> needs GDAL: <why>".
const GridtoolGdalApi& GdalModuleOrFail(const std::string& what);

// True once the module is loaded (nothing is loaded by asking).
bool GdalModuleLoaded();

}  // namespace gridtool
