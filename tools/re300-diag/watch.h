// -watch: the same read again at a fixed pace until SIGINT, SIGTERM, SIGHUP
// or SIGQUIT, one
// line of output per poll, as a technician watches a value move.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace re300diag {

// What one poll prints (a whole line) and whether a read of it failed.
struct PollLine {
  std::string text;
  bool failed = false;
};

// One poll, given the context that the signals cancel and the poll's
// timestamp.
using Poll = std::function<PollLine(const base::Context& ctx, const std::string& time)>;

// The closing figures of a watch: "watch: 12 polls, 1 failed, 6.021s".
struct WatchFigures {
  int polls = 0;
  int failed = 0;
  base::Duration took{};

  std::string line() const;
};

// Calls poll every interval, counted from the first poll's start, and writes
// each line out at once; a tick missed while a poll or the machine stalled
// is skipped, not made up. Ends without an error at SIGINT, SIGTERM, SIGHUP
// or SIGQUIT (a poll they cut short prints nothing and is not counted), or
// when the output fails (the caller reports that); either way its figures
// end standard error in one line (notice).
base::Error watch(base::Duration interval, std::ostream& output, const Poll& poll);

// The tick after last on the interval's grid that is later than now.
base::Clock::time_point nextTick(base::Clock::time_point last, base::Duration interval, base::Clock::time_point now);

}  // namespace re300diag
