// Why the last call failed, and where the library's diagnostic lines go.
#pragma once

#include "grid9/export.h"

namespace grid9 {

// The kind of the calling thread's most recent failure, for a host to
// match (the text of LastError is for people and may change).
enum ErrorCode {
  kErrorNone = 0,             // no failure yet on this thread
  kErrorInvalidArgument = 1,  // an argument is out of range or missing (a size, a compression kind, a
                              // null path, a range that is not finite)
  kErrorNotFound = 2,         // the file or a directory on its path does not exist
  kErrorAccessDenied = 3,     // the process may not open or change the file or its directory
  kErrorReadOnly = 4,         // the file system or the file is read-only
  kErrorLocked = 5,           // another process holds the file (a grid open for writing, or being read
                              // while a write is asked for)
  kErrorNotRegularFile = 6,   // the path names a directory, a FIFO or a device
  kErrorNotAGrid = 7,         // the file is not a grid file at all (no id text, shorter than a header)
  kErrorDamaged = 8,          // a grid file whose header, index, chunks or length do not agree
  kErrorTooLarge = 9,         // more than a grid file, a mapping or the file size limit holds
  kErrorNoMemory = 10,        // memory ran out (the heap, or address space for a mapping)
  kErrorNoSpace = 11,         // the disk or the quota is full
  kErrorIo = 12,              // any other failure of the operating system (EIO, a failed close)
};

// The reason of the calling thread's most recent failure: a short text a
// person can act on ("locked by another process", "chunk 12 is damaged"),
// "" before any failure. Every null or false result of the entry points,
// of ReadGridHeader and WriteHeader, a constructor that leaves a grid not
// open, and a close that fails (see CloseGrid) set it. A successful call
// does not clear it. The text stays valid until the thread's next failure.
GRID9_EXPORT const char* LastError();

// The kind of that same failure: kErrorNone before any. Set and kept
// together with LastError().
GRID9_EXPORT ErrorCode LastErrorCode();

// Receives each diagnostic line the library prints (without its newline).
using DiagnosticSink = void (*)(const char* line, void* context);

// Routes the library's diagnostic lines to sink (called with context), for
// every thread. A null sink silences them. By default they go to standard
// output, through WriteDiagnosticToStdout. Safe to call at any time, from
// any thread, while other threads print: lines are passed on one at a time,
// and once the call returns the old sink is called no more, so its context
// may go. A sink may itself call SetDiagnosticSink; it must not wait on
// another thread that the library may be printing for.
GRID9_EXPORT void SetDiagnosticSink(DiagnosticSink sink, void* context);

// The default sink: the line and a newline on standard output.
GRID9_EXPORT void WriteDiagnosticToStdout(const char* line, void* context);

}  // namespace grid9
