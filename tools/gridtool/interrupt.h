// Interruption (SIGINT, SIGTERM, SIGHUP): the first signal is noted and the
// running command stops at its next progress step, unwinding so that grids
// are given up (abandoned, their temporary files removed) and our temporary
// files removed; the process then dies of the signal. A second signal while
// no grid is open removes our temporary files and dies at once; while grids
// are open it waits for the unwinding, which is prompt, so that the
// library's temporaries go too. A third signal dies at once in any case.
#pragma once

namespace gridtool {

struct Interruption {};

void InstallInterruptHandling();

// Throws Interruption once a signal has arrived.
void StopIfInterrupted();

// The signal that arrived, or 0.
int PendingSignal();

// Counts the library grids open (each may have temporary files beside it),
// so that a second signal lets the unwinding remove them.
void NoteGridOpened();
void NoteGridClosed();

// Held while a library grid is open (it may have temporary files beside
// it), so that a second signal lets the unwinding remove them.
class OpenGridMark {
 public:
  OpenGridMark();
  ~OpenGridMark();
  OpenGridMark(const OpenGridMark&) = delete;
  OpenGridMark& operator=(const OpenGridMark&) = delete;
};

}  // namespace gridtool
