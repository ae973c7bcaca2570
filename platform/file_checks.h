// Checks made before files are written: whether an existing target may be
// replaced (the process's file size limit is FileSizeLimit, in file_ops.h).
#pragma once

#include <cstdint>

#include "platform/file_ops.h"

namespace grid9 {

// Looks at the file a creation will replace, creating nothing: success when
// there is none (*exists false), or when it is a regular file that can be
// opened for writing (opened without blocking and closed at once).
// Otherwise a failure naming the path (kNotRegularFile for a file that is
// not a regular one).
Status CheckReplaceableTarget(const char* path, bool* exists);

}  // namespace grid9
