// Why the last call failed, and where the library's diagnostic lines go.
#pragma once

#include "grid9/export.h"

namespace grid9 {

// The reason of the calling thread's most recent failure: a short text a
// person can act on ("locked by another process", "chunk 12 is damaged"),
// "" before any failure. Every null or false result of the entry points,
// of ReadGridHeader and WriteHeader, a constructor that leaves a grid not
// open, and a close that fails (see CloseGrid) set it. A successful call
// does not clear it. The text stays valid until the thread's next failure.
GRID9_EXPORT const char* LastError();

// Receives each diagnostic line the library prints (without its newline).
using DiagnosticSink = void (*)(const char* line, void* context);

// Routes the library's diagnostic lines to sink (called with context), for
// every thread. A null sink silences them. By default they go to standard
// output, through WriteDiagnosticToStdout.
GRID9_EXPORT void SetDiagnosticSink(DiagnosticSink sink, void* context);

// The default sink: the line and a newline on standard output.
GRID9_EXPORT void WriteDiagnosticToStdout(const char* line, void* context);

}  // namespace grid9
