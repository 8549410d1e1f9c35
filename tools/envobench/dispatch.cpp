#include "tools/envobench/dispatch.h"

#include <array>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "tools/envobench/fan_sweep.h"
#include "tools/envobench/fan_temporary.h"
#include "tools/envobench/relay_temporary.h"
#include "tools/envobench/status.h"
#include "tools/envobench/watch_inputs.h"

namespace envobench {

namespace {

constexpr std::array<Command, 5> commandTable = {{
    {"status", runStatus},
    {"relay-temporary", runRelayTemporary},
    {"fan-temporary", runFanTemporary},
    {"fan-sweep", runFanSweep},
    {"watch-inputs", runWatchInputs},
}};

}  // namespace

base::Error usage() { return base::newError(std::string(usageLine)); }

base::Error run(const std::vector<std::string>& args, std::ostream& output) {
  if (args.empty()) return usage();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const Command& c : commandTable) {
    if (args.front() == c.name) return c.entry(rest, output);
  }
  return base::wrap(usage(), fmt::format("unknown command {}", base::quote(args.front())));
}

}  // namespace envobench
