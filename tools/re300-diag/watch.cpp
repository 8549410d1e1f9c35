#include "tools/re300-diag/watch.h"

#include <chrono>

#include "internal/base/signals.h"
#include "internal/base/timestamp.h"

namespace re300diag {

base::Error watch(base::Duration interval, std::ostream& output, const Poll& poll) {
  auto interception = base::SignalInterception::start(base::Context::background());
  const base::Context& ctx = interception->context();
  base::Clock::time_point next = base::Clock::now();
  while (!ctx.done()) {
    const std::string time = base::formatLocalTimestampMillis(std::chrono::system_clock::now());
    const std::string line = poll(ctx, time);
    if (ctx.done()) break;
    output << line;
    output.flush();
    if (!output) break;
    next += interval;
    if (ctx.sleepUntil(next)) break;
  }
  interception->stop();
  return base::Error();
}

}  // namespace re300diag
