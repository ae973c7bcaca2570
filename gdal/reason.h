// The library's reason for a failure, for GDAL's error messages.
#pragma once

#include <cpl_error.h>
#include <grid9/grid9.h>

namespace grid9_gdal {

// grid9::LastError(), or `otherwise` when the library recorded no failure.
inline const char* LibraryReason(const char* otherwise) {
  if (grid9::LastErrorCode() == grid9::kErrorNone) return otherwise;
  const char* why = grid9::LastError();
  return why[0] != '\0' ? why : otherwise;
}

// The GDAL error number for the library's last failure: memory, access and
// bad arguments have numbers of their own; anything else is `otherwise`.
inline CPLErrorNum LibraryErrorNum(CPLErrorNum otherwise) {
  switch (grid9::LastErrorCode()) {
    case grid9::kErrorNoMemory: return CPLE_OutOfMemory;
    case grid9::kErrorAccessDenied:
    case grid9::kErrorReadOnly: return CPLE_NoWriteAccess;
    case grid9::kErrorInvalidArgument: return CPLE_IllegalArg;
    case grid9::kErrorNoSpace:
    case grid9::kErrorIo: return CPLE_FileIO;
    default: return otherwise;
  }
}

}  // namespace grid9_gdal
