// The library's reason for a failure, for GDAL's error messages.
#pragma once

#include <grid9/grid9.h>

namespace grid9_gdal {

// grid9::LastError(), or `otherwise` when the library gave no reason.
inline const char* LibraryReason(const char* otherwise) {
  const char* why = grid9::LastError();
  return why[0] != '\0' ? why : otherwise;
}

}  // namespace grid9_gdal
