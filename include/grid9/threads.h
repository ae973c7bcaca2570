// Threads the library may use within one call.
#pragma once

#include "grid9/export.h"

namespace grid9 {

// Threads that encode the chunks of a created run-length or scaled grid
// when it is closed, for the whole process: 1 (the default) encodes on the
// closing thread alone; more share the chunks out over that many threads,
// the closing thread among them, and the file is the same to the byte.
// Clamped to 1..64. A thread the system cannot start leaves its chunks to
// the others. Safe to call at any time; a close reads it once.
GRID9_EXPORT void SetEncodingThreads(int threads);
GRID9_EXPORT int EncodingThreads();

}  // namespace grid9
