#include "interrupt.h"

#include <signal.h>

#include <cstring>

#include "atomic_output.h"

namespace gridtool {

namespace {

volatile sig_atomic_t pendingSignal = 0;

extern "C" void OnSignal(int sig) {
  if (pendingSignal == 0) {
    pendingSignal = sig;
    return;
  }
  RemovePendingOutputsNow();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void InstallInterruptHandling() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void StopIfInterrupted() {
  if (pendingSignal != 0) throw Interruption{};
}

int PendingSignal() { return pendingSignal; }

}  // namespace gridtool
