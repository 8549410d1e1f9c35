#include "tools/re300-diag/dispatch.h"

#include <array>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "tools/re300-diag/info.h"
#include "tools/re300-diag/list.h"
#include "tools/re300-diag/read.h"

namespace re300diag {

namespace {

using entry = base::Error (*)(const std::vector<std::string>& args, std::ostream& output);

struct Subcommand {
  std::string_view name;
  entry run;
};

constexpr std::array<Subcommand, 3> subcommands = {{
    {"list", runList},
    {"read", runRead},
    {"info", runInfo},
}};

}  // namespace

base::Error run(const std::vector<std::string>& args, std::ostream& output) {
  const base::Error usage = base::newError(std::string(usageLine));
  if (args.empty()) return usage;
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const Subcommand& s : subcommands) {
    if (args.front() == s.name) return s.run(rest, output);
  }
  return base::wrap(usage, fmt::format("unknown subcommand {}", base::quote(args.front())));
}

}  // namespace re300diag
