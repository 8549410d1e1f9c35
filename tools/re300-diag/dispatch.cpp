#include "tools/re300-diag/dispatch.h"

#include <array>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/base/flags.h"
#include "tools/re300-diag/describe.h"
#include "tools/re300-diag/dump.h"
#include "tools/re300-diag/help.h"
#include "tools/re300-diag/info.h"
#include "tools/re300-diag/list.h"
#include "tools/re300-diag/read.h"
#include "tools/re300-diag/trace.h"

namespace re300diag {

namespace {

using SubcommandRun = base::Error (*)(const std::vector<std::string>& args, std::ostream& output);

struct Subcommand {
  std::string_view name;
  SubcommandRun run;
};

constexpr std::array<Subcommand, 7> subcommands = {{
    {"list", runList},
    {"read", runRead},
    {"info", runInfo},
    {"dump", runDump},
    {"trace", runTrace},
    {"describe", runDescribe},
    {"help", runHelp},
}};

bool askedForHelp(std::string_view arg) { return arg == "-h" || arg == "-help" || arg == "--h" || arg == "--help"; }

}  // namespace

base::Error run(const std::vector<std::string>& args, std::ostream& output) {
  const base::Error usage = base::newError(std::string(usageLine));
  if (args.empty()) return usage;
  if (askedForHelp(args.front())) return runHelp({}, output);
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const Subcommand& s : subcommands) {
    if (args.front() != s.name) continue;
    base::Error err = s.run(rest, output);
    // -h after a subcommand is no failure: its usage is what was asked for.
    if (base::errorIs(err, base::ErrHelp)) return runHelp({std::string(s.name)}, output);
    return err;
  }
  return base::wrap(usage, fmt::format("unknown subcommand {}", base::quote(args.front())));
}

}  // namespace re300diag
