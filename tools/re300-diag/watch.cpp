#include "tools/re300-diag/watch.h"

#include <chrono>

#include "internal/base/signals.h"
#include "internal/base/timestamp.h"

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
  base::Clock::time_point next = base::Clock::now();
  while (!ctx.done()) {
    const std::string time = base::formatLocalTimestampMillis(std::chrono::system_clock::now());
    const std::string line = poll(ctx, time);
    if (ctx.done()) break;
    output << line;
    output.flush();
    if (!output) break;
    next = nextTick(next, interval, base::Clock::now());
    if (ctx.sleepUntil(next)) break;
  }
  interception->stop();
  return base::Error();
}

}  // namespace re300diag
