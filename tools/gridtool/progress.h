// A progress bar on standard error for long work: drawn only when standard
// error is a terminal, and only once the work has run for about a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace gridtool {

class Progress {
 public:
  Progress(const std::string& label, std::int64_t total);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Clears the bar if one was drawn.
  ~Progress();

  // Reports that `done` of the total units are finished, and stops the
  // command (Interruption) once a signal has arrived. Cheap: the clock is
  // read only every few thousand units.
  void Update(std::int64_t done) {
    if (done >= nextCheck) Check(done);
  }

 private:
  void Check(std::int64_t done);

  std::string label;
  std::int64_t total;
  std::int64_t step;  // units between checks
  std::int64_t nextCheck = 0;
  bool enabled;
  bool drawn = false;
  int lastPercent = -1;
  std::chrono::steady_clock::time_point start;
};

}  // namespace gridtool
