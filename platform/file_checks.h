// Checks made before files are written: the process's file size limit and
// whether an existing target may be replaced.
#pragma once

#include <cstdint>

namespace grid9 {

// The soft file size limit of the process (RLIMIT_FSIZE) in bytes;
// UINT64_MAX when there is none. Growing a file past it raises SIGXFSZ.
std::uint64_t FileSizeLimit();

// Looks at the file a creation will replace, creating nothing: true when
// there is none (*exists false), or when it is a regular file that can be
// opened for writing (opened without blocking and closed at once). False,
// with errno in *error (EINVAL for a file that is not a regular one),
// otherwise.
bool CheckReplaceableTarget(const char* path, bool* exists, std::uint32_t* error);

}  // namespace grid9
