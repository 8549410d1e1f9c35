// fan-sweep's progress for the technician at a terminal: one line on
// standard error, "envobench: fan-sweep step 3 of 20, fans at 25%, about 1m12s
// left", shown while a step runs and erased before its row is written and
// before the sweep ends. On anything but a terminal nothing is written
// (base::ProgressLine), so a script's standard error stays as it was.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/progress_line.h"

namespace envobench {

// The progress text of step (1-based) of total at percent, with left to go.
std::string sweepProgressText(std::int64_t step, std::int64_t total, std::int64_t percent, base::Duration left);

// The time a sweep has left when step (1-based) of total begins: the steps
// from this one on, each taking as long as the steps so far took on average
// (elapsed since the sweep started), or settle before any step finished.
base::Duration sweepTimeLeft(std::int64_t step, std::int64_t total, base::Duration elapsed, base::Duration settle);

class SweepProgress {
 public:
  // line: where to show it, or nullptr for no progress at all.
  SweepProgress(base::ProgressLine* line, std::int64_t total, base::Duration settle);

  // Step (1-based) begins, sending percent.
  void starting(std::int64_t step, std::int64_t percent);
  // Before anything is printed: the line is wiped (the destructor of the
  // ProgressLine wipes it too).
  void erase();

 private:
  base::ProgressLine* line_;
  std::int64_t total_;
  base::Duration settle_;
  base::Clock::time_point started_;
};

}  // namespace envobench
