#include "tools/re300-diag/watch.h"

#include <chrono>

#include <fmt/format.h>

#include "internal/base/duration.h"
#include "internal/base/signals.h"
#include "internal/base/timestamp.h"
#include "tools/re300-diag/console.h"

namespace re300diag {

base::Clock::time_point nextTick(base::Clock::time_point last, base::Duration interval, base::Clock::time_point now) {
  const base::Clock::time_point next = last + interval;
  if (next > now || interval <= base::Duration::zero()) return next;
  // Ticks missed during a stall are skipped, not made up in a burst.
  const auto missed = (now - next) / interval + 1;
  return next + missed * interval;
}

base::Error watch(base::Duration interval, std::ostream& output, const Poll& poll) {
  // Ended in order by Ctrl-C, a kill, Ctrl-\ or a terminal or SSH session
  // that went away: the output and the trace end on a whole line.
  auto interception = base::SignalInterception::start(base::Context::background(), base::StopSignals::terminal);
  const base::Context& ctx = interception->context();
  const base::Clock::time_point start = base::Clock::now();
  base::Clock::time_point next = start;
  WatchFigures figures;
  while (!ctx.done()) {
    const std::string time = base::formatLocalTimestampMillis(std::chrono::system_clock::now());
    const PollLine line = poll(ctx, time);
    if (ctx.done()) break;
    ++figures.polls;
    if (line.failed) ++figures.failed;
    output << line.text;
    output.flush();
    if (!output) break;
    next = nextTick(next, interval, base::Clock::now());
    if (ctx.sleepUntil(next)) break;
  }
  interception->stop();
  figures.took = base::Clock::now() - start;
  notice(figures.line());
  return base::Error();
}

std::string WatchFigures::line() const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took);
  return fmt::format("watch: {} poll{}, {} failed, {}", polls, polls == 1 ? "" : "s", failed,
                     base::formatDuration(ms));
}

}  // namespace re300diag
