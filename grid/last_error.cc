// The public face of the thread's last failure and of the diagnostic sink.
#include "grid9/errors.h"

#include "platform/diagnostics.h"

namespace grid9 {

// Fails the build when a public code and its internal twin differ in number; a mismatch in the
// last pair would report "kErrorIo and kIo differ".
#define GRID9_SAME_CODE(pub, internal) \
  static_assert(static_cast<int>(pub) == static_cast<int>(StatusCode::internal), #pub " and " #internal " differ")
GRID9_SAME_CODE(kErrorNone, kOk);
GRID9_SAME_CODE(kErrorInvalidArgument, kInvalidArgument);
GRID9_SAME_CODE(kErrorNotFound, kNotFound);
GRID9_SAME_CODE(kErrorAccessDenied, kAccessDenied);
GRID9_SAME_CODE(kErrorReadOnly, kReadOnly);
GRID9_SAME_CODE(kErrorLocked, kLocked);
GRID9_SAME_CODE(kErrorNotRegularFile, kNotRegularFile);
GRID9_SAME_CODE(kErrorNotAGrid, kNotAGrid);
GRID9_SAME_CODE(kErrorDamaged, kDamaged);
GRID9_SAME_CODE(kErrorTooLarge, kTooLarge);
GRID9_SAME_CODE(kErrorNoMemory, kNoMemory);
GRID9_SAME_CODE(kErrorNoSpace, kNoSpace);
GRID9_SAME_CODE(kErrorIo, kIo);
#undef GRID9_SAME_CODE

const char* LastError() { return detail::LastMessage(); }

// The plain cast is right only because the assertions above keep the numbers equal; a new code
// needs its own line there.
ErrorCode LastErrorCode() { return static_cast<ErrorCode>(detail::LastCode()); }

void SetDiagnosticSink(DiagnosticSink sink, void* context) { detail::SetLineSink(sink, context); }

// Has the shape of a sink, so passing it to SetDiagnosticSink sends lines to stdout again.
void WriteDiagnosticToStdout(const char* line, void* context) { detail::WriteLineToStdout(line, context); }

}  // namespace grid9
