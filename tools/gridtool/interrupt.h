// Interruption (SIGINT, SIGTERM, SIGHUP): the first signal is noted and the
// running command stops at its next progress step, unwinding so that grids
// are closed and temporary files removed; the process then dies of the
// signal. A second signal removes our temporary files and dies at once.
#pragma once

namespace gridtool {

struct Interruption {};

void InstallInterruptHandling();

// Throws Interruption once a signal has arrived.
void StopIfInterrupted();

// The signal that arrived, or 0.
int PendingSignal();

}  // namespace gridtool
