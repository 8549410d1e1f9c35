// -watch: the same read again at a fixed pace until SIGINT or SIGTERM, one
// line of output per poll, as a technician watches a value move.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace re300diag {

// One poll: what to print for it (a whole line), given the context that the
// signals cancel and the poll's timestamp.
using Poll = std::function<std::string(const base::Context& ctx, const std::string& time)>;

// Calls poll every interval, counted from the first poll's start, and writes
// each line out at once. Ends without an error at SIGINT or SIGTERM (a poll
// they cut short prints nothing), or when the output fails (the caller
// reports that).
base::Error watch(base::Duration interval, std::ostream& output, const Poll& poll);

}  // namespace re300diag
