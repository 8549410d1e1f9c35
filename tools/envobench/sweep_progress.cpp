/*
 * Words the progress of a running sweep and estimates the time it has left. starting() measures
 * the time since construction, sweepTimeLeft() turns it into an estimate and sweepProgressText()
 * puts it into words for the ProgressLine, so the object has to be built as the sweep begins. With
 * a null line both showing and erasing do nothing.
 */
#include "tools/envobench/sweep_progress.h"

#include <fmt/format.h>

namespace envobench {

std::string sweepProgressText(std::int64_t step, std::int64_t total, std::int64_t percent, base::Duration left) {
  // Whole seconds, rounded up: a sweep never ends later than it said.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(left);
  return fmt::format("envobench: fan-sweep step {} of {}, fans at {}%, about {} left", step, total, percent,
                     base::formatDuration(seconds));
}

base::Duration sweepTimeLeft(std::int64_t step, std::int64_t total, base::Duration elapsed, base::Duration settle) {
  // The step that begins still counts: step 20 of 20 leaves 1.
  const std::int64_t remaining = total - step + 1;
  if (remaining <= 0) return base::Duration::zero();
  // At step 1 nothing has finished, so settle stands in and a division by zero is avoided.
  const base::Duration perStep = step > 1 ? elapsed / (step - 1) : settle;
  return perStep * remaining;
}

SweepProgress::SweepProgress(base::ProgressLine* line, std::int64_t total, base::Duration settle)
    : line_(line), total_(total), settle_(settle), started_(base::Clock::now()) {}

void SweepProgress::starting(std::int64_t step, std::int64_t percent) {
  if (line_ == nullptr) return;
  const base::Duration elapsed = std::chrono::duration_cast<base::Duration>(base::Clock::now() - started_);
  line_->show(sweepProgressText(step, total_, percent, sweepTimeLeft(step, total_, elapsed, settle_)));
}

void SweepProgress::erase() {
  if (line_ != nullptr) line_->erase();
}

}  // namespace envobench
