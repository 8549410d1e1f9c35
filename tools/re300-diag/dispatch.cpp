/*
 * Turns the command line into one call of a subcommand's run function. A single constant table
 * supplies the lookup, the usage line and the names offered for a misspelt subcommand, so an entry
 * added there reaches all three. The first argument is tested for the help and version flags
 * before it is looked up as a name. Errors go back to the caller as values; nothing here prints
 * them.
 */
#include "tools/re300-diag/dispatch.h"

#include <array>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/base/flags.h"
#include "tools/re300-diag/closest.h"
#include "tools/re300-diag/describe.h"
#include "tools/re300-diag/dump.h"
#include "tools/re300-diag/help.h"
#include "tools/re300-diag/info.h"
#include "tools/re300-diag/list.h"
#include "tools/re300-diag/read.h"
#include "tools/re300-diag/trace.h"

namespace re300diag {

namespace {

// The order here is the order of the usage line. The array's size is spelled out, so it changes
// with the entries.
constexpr std::array<Subcommand, 7> table = {{
    {"list", "list [-json]", SubcommandKind::offline, runList},
    {"read", "read [flags] NAME|ID [FIELD=VALUE ...]", SubcommandKind::card, runRead},
    {"info", "info [flags]", SubcommandKind::card, runInfo},
    {"dump", "dump [flags]", SubcommandKind::card, runDump},
    {"trace", "trace [-json] FILE", SubcommandKind::offline, runTrace},
    {"describe", "describe NAME|ID", SubcommandKind::offline, runDescribe},
    {"help", "help [SUBCOMMAND]", SubcommandKind::offline, runHelp},
}};

bool askedForHelp(std::string_view arg) { return arg == "-h" || arg == "-help" || arg == "--h" || arg == "--help"; }

bool askedForVersion(std::string_view arg) { return arg == "-version" || arg == "--version"; }

// "a", "a or b", "a, b or c".
std::string alternatives(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With three names, i=1 adds ", " and i=2, the last, adds " or ", giving "a, b or c".
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  return out;
}

// An unknown subcommand: the near ones by name where there are any, else the
// usage line.
base::Error unknownSubcommand(const std::string& name, const base::Error& usage) {
  const std::vector<std::string> near = closest(name, base::commandNames(subcommands()), 3);
  if (near.empty()) return base::wrap(usage, fmt::format("unknown subcommand {}", base::quote(name)));
  return base::newError(fmt::format("unknown subcommand {}; did you mean {}?", base::quote(name), alternatives(near)));
}

}  // namespace

// The span stays valid for the whole run, since the table has static storage.
std::span<const Subcommand> subcommands() { return table; }

std::string usageLine() {
  std::string line = "use: re300-diag";
  // The first entry is known by its address and gets no bar: "use: re300-diag list [-json] | read
  // ...".
  for (const Subcommand& s : table) line += fmt::format("{} {}", &s == table.data() ? "" : " |", s.summary);
  return line;
}

base::Error run(const std::vector<std::string>& args, std::ostream& output) {
  const base::Error usage = base::newError(usageLine());
  if (args.empty()) return usage;
  if (askedForHelp(args.front())) return runHelp({}, output);
  if (askedForVersion(args.front())) {
    output << "re300-diag " << RE300_DIAG_VERSION << "\n";
    return base::Error();
  }
  // The empty case has returned by now, so begin() + 1 is in range; with a lone name, rest is
  // empty.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  const Subcommand* s = base::findCommand(subcommands(), args.front());
  if (s == nullptr) return unknownSubcommand(args.front(), usage);
  base::Error err = s->run(rest, output);
  // -h after a subcommand is no failure: its usage is what was asked for.
  if (base::errorIs(err, base::ErrHelp)) return runHelp({std::string(s->name)}, output);
  return err;
}

}  // namespace re300diag
