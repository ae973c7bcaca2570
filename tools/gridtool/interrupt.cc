#include "interrupt.h"

#include <signal.h>

#include <atomic>
#include <cstring>

#include "atomic_output.h"
#include "interrupt_state.h"

namespace gridtool {

namespace {

volatile sig_atomic_t signalCount = 0;
// Grids are opened and closed on several threads at once (one per thread
// of a split command), and the handler reads the count: a lock-free atomic
// serves both.
std::atomic<int> openGrids{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the count");

extern "C" void OnSignal(int sig) {
  if (signalCount < 3) signalCount = signalCount + 1;
  if (pendingSignal == 0) {
    pendingSignal = sig;
    return;
  }
  // The command is unwinding; open grids are being given up and will
  // remove their temporaries, after which the process dies of the signal.
  if (openGrids.load() > 0 && signalCount < 3) return;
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
  // No SA_RESTART: a read or open that waits (a FIFO) returns at once.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void NoteGridOpened() { openGrids.fetch_add(1); }

void NoteGridClosed() { openGrids.fetch_sub(1); }

OpenGridMark::OpenGridMark() { NoteGridOpened(); }

OpenGridMark::~OpenGridMark() { NoteGridClosed(); }

}  // namespace gridtool
