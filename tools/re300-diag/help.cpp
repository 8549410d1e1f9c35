/*
 * Puts together the usage texts from three sources: the summaries in the subcommand table, the
 * longer about texts kept here, and the flag listings. usageText gives either the program's text
 * or one subcommand's page, and runHelp prints whichever its optional argument selects. A page
 * shows its summary first, then the about text, then the flags if there are any. A new subcommand
 * therefore needs an entry in the table and one here, and the two must agree on its name.
 */
#include "tools/re300-diag/help.h"

#include <array>

#include <fmt/format.h>

#include "internal/base/flags.h"
#include "internal/base/number_form.h"
#include "internal/base/quote.h"
#include "tools/re300-diag/dispatch.h"
#include "tools/re300-diag/options.h"

namespace re300diag {

namespace {

// What help tells of a subcommand beyond its summary in the table.
struct Page {
  std::string_view name;
  std::string_view about;
};

// The names must match the table's exactly, since about compares them as they are. The lines are
// broken by hand to stay within the 80 columns the tests allow.
constexpr std::array<Page, 7> pages = {{
    {"list",
     "Lists the read-only allowlist: each identifier with its request's and\n"
     "response's names."},
    {"read",
     "Reads the card (with -watch, again at each interval until interrupted) and\n"
     "prints the request as sent and every field of the response; a field the\n"
     "card left out shows its default, marked \"# default\". NAME is a request's\n"
     "name in any letter case, also without Get or Request (temperature), or its\n"
     "beginning where only one request has it (temp); ID is its identifier.\n"
     "FIELD=VALUE sets a request field; an enum takes a value's name, its short\n"
     "name (type=relay for DRIVE_TYPE_RELAY), their beginning, or its number.\n"
     "Flags may also follow NAME and the fields."},
    {"info",
     "Reads the system information, firmware, user parameters, power supply,\n"
     "smoke and status readings and prints one row per reading with its unit;\n"
     "a reading not valid says why. Ends with a summary; exit status 4: reads\n"
     "failed, 2: card unreachable, 8: port busy (held by another process)."},
    {"dump",
     "Reads every allowlisted identifier (each channel the card reports for the\n"
     "reads that take one) and writes one JSON document: the run's details, the\n"
     "card's identity, each read's request, time and response (or error), and a\n"
     "summary. Exit status as info's."},
    {"trace",
     "Prints a frame trace (from -trace, or from envobench under ENVOBENCH_TRACE)\n"
     "decoded: each frame's time, direction, identifiers and message with its\n"
     "fields, or why it did not decode."},
    {"describe",
     "Prints a request's and its response's fields: type, default, enum values,\n"
     "and what the card's validity flags mean."},
    {"help", "Prints this text, or a subcommand's."},
}};

std::string flagListing(const Subcommand& s) {
  // A subcommand that reads the card takes the flags of its link.
  if (s.kind == SubcommandKind::card) {
    // Nothing is parsed into these options; they exist so that defineFlags can register the flags
    // on fs and their listing can be taken from there.
    Options o;
    base::FlagSet fs(std::string(s.name));
    defineFlags(fs, o);
    return fs.listing();
  }
  // These flags are not taken from defineFlags, so a change to them must be repeated here by hand.
  // The layout is four spaces and a tab, which puts the description at column 8.
  if (s.name == "list" || s.name == "trace") return "  -json\n    \tprint JSON instead of text\n";
  if (s.name == "describe") return "  -assignments\n    \tprint the FIELD= and FIELD=VALUE forms, one a line\n";
  // An empty listing makes usageText leave out the "Flags:" heading, as for help.
  return "";
}

// A name without a page gives an empty view, and its usage text then has nothing below the
// summary.
std::string_view about(std::string_view name) {
  for (const Page& p : pages) {
    if (p.name == name) return p.about;
  }
  return {};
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
    // Each summary starts with its subcommand's name, so the program's name in front makes a
    // complete usage line.
    for (const Subcommand& s : subcommands()) out += fmt::format("  re300-diag {}\n", s.summary);
    out +=
        "\n"
        "read, info and dump reach the card through the agent's configuration\n"
        "(-config agent.yaml) or a port on the command line (-port /dev/ttyUSB0\n"
        "or -usb VID:PID[:SERIAL]). A subcommand's flags may follow its arguments.\n"
        "re300-diag help SUBCOMMAND tells more; man re300-diag tells everything;\n"
        "re300-diag --version prints the version.\n";
    return out;
  }
  // From here on the table's entry is used, not the word passed in.
  const Subcommand* s = base::findCommand(subcommands(), subcommand);
  if (s == nullptr) {
    return std::unexpected(base::newError(fmt::format("no subcommand {}; the subcommands: {}", base::quote(subcommand),
                                                      base::listForm(base::commandNames(subcommands())))));
  }
  std::string out = fmt::format("Usage: re300-diag {}\n\n{}\n", s->summary, about(s->name));
  const std::string flags = flagListing(*s);
  if (!flags.empty()) out += "\nFlags:\n" + flags;
  return out;
}

// With no argument, or an empty one, this prints the program's text; on an error nothing is
// written to output.
base::Error runHelp(const std::vector<std::string>& args, std::ostream& output) {
  if (args.size() > 1) return base::unexpectedArguments(args);
  auto text = usageText(args.empty() ? std::string_view() : std::string_view(args.front()));
  if (!text) return text.error();
  output << *text;
  return base::Error();
}

}  // namespace re300diag
