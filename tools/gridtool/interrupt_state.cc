/*
 * Turns a noted signal into an Interruption at the caller's next check.
 */
#include "interrupt_state.h"

#include "interrupt.h"

namespace gridtool {

volatile sig_atomic_t pendingSignal = 0;

void StopIfInterrupted() {
  if (pendingSignal != 0) throw Interruption{};
}

int PendingSignal() { return pendingSignal; }

}  // namespace gridtool
