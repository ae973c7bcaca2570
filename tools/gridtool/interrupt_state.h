// The signal that interrupted the command, apart from the handler that notes
// it: the ASCII parser's library checks it without the tool's handling.
#pragma once

#include <signal.h>

namespace gridtool {

// Set by the handler (InstallInterruptHandling) to the first signal; 0 until then.
extern volatile sig_atomic_t pendingSignal;

}  // namespace gridtool
