// Shared parts of gridtool's GDAL module: the failure text of the calling
// thread, and the guard every entry point runs its work in.
#pragma once

#include <exception>
#include <new>
#include <string>

namespace gridtool_gdal {

// The reason the last call failed, as one line.
void SetError(const std::string& text);
const char* LastError();

// Registers GDAL's drivers once, for the calls that open or write rasters.
void RegisterDrivers();

// GDAL's last message, or fallback when it has none.
std::string GdalMessage(const std::string& fallback);

// Runs work (returning a value that is 0 or null on failure) so that no
// exception crosses into gridtool.
template <typename T, typename Work>
T Guarded(T failed, Work work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    SetError("out of memory");
  } catch (const std::exception& e) {
    SetError(e.what());
  } catch (...) {
    SetError("an unexpected error in the GDAL module");
  }
  return failed;
}

}  // namespace gridtool_gdal
