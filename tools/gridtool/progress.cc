/*
 * Draws and erases a one-line percentage bar on standard error, and polls for interruption at the
 * same checks, even when no bar is shown.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "interrupt.h"

namespace gridtool {

namespace {
constexpr int kBarWidth = 30;
constexpr std::int64_t kMaxStep = 4096;
}  // namespace

// A total of 50,000 gives a check every 50 units; 10 million gives the cap of 4096, not 10,000.
Progress::Progress(const std::string& l, std::int64_t t)
    : label(l),
      total(t > 0 ? t : 1),
      step(std::max<std::int64_t>(1, std::min<std::int64_t>(kMaxStep, total / 1000))),
      enabled(isatty(2) == 1),
      start(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  if (drawn) {
    // Brackets, spaces and percentage take 8 columns beside the bar, so 10 more blanks cover the
    // line.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(label.size()) + kBarWidth + 10, "");
    std::fflush(stderr);
  }
}

void Progress::Check(std::int64_t done) {
  nextCheck = done + step;
  StopIfInterrupted();
  if (!enabled) return;
  if (!drawn && std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) return;
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == lastPercent) return;
  lastPercent = percent;
  const int filled = percent * kBarWidth / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label.c_str(), filled, "##############################",
               kBarWidth - filled, "", percent);
  std::fflush(stderr);
  drawn = true;
}

}  // namespace gridtool
