#include "tools/re300-diag/help.h"

#include <array>

#include <fmt/format.h>

#include "internal/base/flags.h"
#include "internal/base/number_form.h"
#include "internal/base/quote.h"
#include "tools/re300-diag/options.h"

namespace re300diag {

namespace {

struct Page {
  std::string_view name;
  std::string_view synopsis;  // after "re300-diag "
  std::string_view about;
  bool linkFlags;             // takes the flags of read and info
};

constexpr std::array<Page, 7> pages = {{
    {"list", "list [-json]",
     "Lists the read-only allowlist: each identifier with its request's and\n"
     "response's names.",
     false},
    {"read", "read [flags] NAME|ID [FIELD=VALUE ...]",
     "Reads the card (with -watch, again at each interval until interrupted) and\n"
     "prints the request as sent and every field of the response; a field the\n"
     "card left out shows its default, marked \"# default\". NAME is a request's\n"
     "name in any letter case, also without Get or Request (temperature), or its\n"
     "beginning where only one request has it (temp); ID is its identifier.\n"
     "FIELD=VALUE sets a request field; an enum takes a value's name, its short\n"
     "name (type=relay for DRIVE_TYPE_RELAY), their beginning, or its number.\n"
     "Flags may also follow NAME and the fields.",
     true},
    {"info", "info [flags]",
     "Reads the system information, firmware, user parameters, power supply,\n"
     "smoke and status readings and prints one row per reading with its unit;\n"
     "a reading not valid says why. Ends with a summary; exit status 4: reads\n"
     "failed, 2: card unreachable, 8: port busy (held by another process).",
     true},
    {"dump", "dump [flags]",
     "Reads every allowlisted identifier (each channel the card reports for the\n"
     "reads that take one) and writes one JSON document: the run's details, the\n"
     "card's identity, each read's request, time and response (or error), and a\n"
     "summary. Exit status as info's.",
     true},
    {"trace", "trace [-json] FILE",
     "Prints a frame trace (from -trace, or from envobench under ENVOBENCH_TRACE)\n"
     "decoded: each frame's time, direction, identifiers and message with its\n"
     "fields, or why it did not decode.",
     false},
    {"describe", "describe NAME|ID",
     "Prints a request's and its response's fields: type, default, enum values,\n"
     "and what the card's validity flags mean.",
     false},
    {"help", "help [SUBCOMMAND]", "Prints this text, or a subcommand's.", false},
}};

std::string flagListing(const Page& p) {
  if (p.linkFlags) {
    Options o;
    base::FlagSet fs(std::string(p.name));
    defineFlags(fs, o);
    return fs.listing();
  }
  if (p.name == "list" || p.name == "trace") return "  -json\n    \tprint JSON instead of text\n";
  if (p.name == "describe") return "  -assignments\n    \tprint the FIELD= and FIELD=VALUE forms, one a line\n";
  return "";
}

}  // namespace

base::Result<std::string> usageText(std::string_view subcommand) {
  if (subcommand.empty()) {
    std::string out =
        "Usage: re300-diag SUBCOMMAND [flags] [arguments]\n"
        "\n"
        "Reads an RE300 card by message name and prints what it read. It cannot\n"
        "change the card: every read must be on the card's read-only allowlist.\n"
        "\n"
        "Subcommands:\n";
    for (const Page& p : pages) out += fmt::format("  re300-diag {}\n", p.synopsis);
    out +=
        "\n"
        "read, info and dump reach the card through the agent's configuration\n"
        "(-config agent.yaml) or a port on the command line (-port /dev/ttyUSB0\n"
        "or -usb VID:PID[:SERIAL]). A subcommand's flags may follow its arguments.\n"
        "re300-diag help SUBCOMMAND tells more; man re300-diag tells everything;\n"
        "re300-diag --version prints the version.\n";
    return out;
  }
  for (const Page& p : pages) {
    if (p.name != subcommand) continue;
    std::string out = fmt::format("Usage: re300-diag {}\n\n{}\n", p.synopsis, p.about);
    const std::string flags = flagListing(p);
    if (!flags.empty()) out += "\nFlags:\n" + flags;
    return out;
  }
  std::vector<std::string> names;
  for (const Page& p : pages) names.emplace_back(p.name);
  return std::unexpected(base::newError(
      fmt::format("no subcommand {}; the subcommands: {}", base::quote(subcommand), base::listForm(names))));
}

base::Error runHelp(const std::vector<std::string>& args, std::ostream& output) {
  if (args.size() > 1) {
    return base::newError(fmt::format("unexpected arguments: {}", base::listForm(args)));
  }
  auto text = usageText(args.empty() ? std::string_view() : std::string_view(args.front()));
  if (!text) return text.error();
  output << *text;
  return base::Error();
}

}  // namespace re300diag
