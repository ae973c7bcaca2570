/*
 * Finds gridtool's GDAL module on disk, opens it with dlopen and hands out the function table its
 * entry point returns. The path is worked out first, then the file is opened and its ABI number
 * compared. The outcome, table or reason, goes into one process-wide record that later calls
 * answer from. Builds without GRIDTOOL_GDAL_MODULE compile functions that give an empty path and a
 * fixed reason instead.
 */
#include "gdal_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "errors.h"

namespace gridtool {

namespace {

// A failed attempt is remembered as well: tried stays true with api null, so a later call repeats
// the same reason without another dlopen.
struct Loaded {
  bool tried = false;
  const GridtoolGdalApi* api = nullptr;
  std::string why;
};

Loaded& State() {
  static Loaded state;
  return state;
}

}  // namespace

#ifdef GRIDTOOL_GDAL_MODULE

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of the running executable, with a trailing slash, or "".
std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  const std::string exe(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = exe.find_last_of('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash + 1);
}

}  // namespace

std::string GdalModulePath() {
  // A forced path is returned unchecked, so a wrong one is reported by GdalModule and does not
  // fall through to the folders below.
  if (const char* forced = std::getenv("GRIDTOOL_GDAL_MODULE")) return forced;
  const std::string folder = ExecutableFolder();
  // GRIDTOOL_GDAL_MODULE_FROM_BIN: the module's path relative to bin/.
  const std::string installed = folder + GRIDTOOL_GDAL_MODULE_FROM_BIN;
  for (const std::string& path : {installed, folder + GRIDTOOL_GDAL_MODULE}) {
    char real[PATH_MAX];
    if (IsFile(path)) return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
  }
  // With neither file present the installed path is still returned, so that the failure text can
  // name it.
  return installed;
}

const char* GdalBuildVersion() { return GRIDTOOL_GDAL_VERSION; }

const GridtoolGdalApi* GdalModule(std::string* why) {
  Loaded& s = State();
  if (!s.tried) {
    s.tried = true;
    const std::string path = GdalModulePath();
    if (!IsFile(path)) {
      s.why = "its module " + path + " is not installed";
    } else if (void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
      const auto entry = reinterpret_cast<GridtoolGdalEntry>(dlsym(handle, GRIDTOOL_GDAL_ENTRY));
      const GridtoolGdalApi* api = entry != nullptr ? entry() : nullptr;
      // The ABI number is compared before the table is stored, because calls through a table of
      // another layout would reach the wrong functions.
      if (api == nullptr || api->abi != GRIDTOOL_GDAL_ABI) {
        s.why = "its module " + path + " belongs to another version of gridtool";
        dlclose(handle);
      } else {
        s.api = api;  // kept loaded until the process ends
      }
    } else {
      const char* error = dlerror();
      s.why = "its module cannot be loaded: " + std::string(error != nullptr ? error : path);
    }
  }
  if (why != nullptr) *why = s.why;
  return s.api;
}

#else  // built without GDAL

std::string GdalModulePath() { return ""; }

const char* GdalBuildVersion() { return ""; }

const GridtoolGdalApi* GdalModule(std::string* why) {
  if (why != nullptr) *why = "gridtool was built without GDAL";
  return nullptr;
}

#endif

const GridtoolGdalApi& GdalModuleOrFail(const std::string& what) {
  std::string why;
  const GridtoolGdalApi* api = GdalModule(&why);
  if (api == nullptr) Fail(what + " needs GDAL, and " + why);
  return *api;
}

bool GdalModuleLoaded() { return State().api != nullptr; }

}  // namespace gridtool
