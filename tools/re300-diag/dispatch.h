// The entry of re300-diag: the first argument names a subcommand (list, read,
// info, dump, trace, describe or help), which gets the remaining arguments and the output stream.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <span>

#include "internal/base/command.h"
#include "internal/base/error.h"

namespace re300diag {

enum class SubcommandKind {
  offline,  // reads no card: the schema, a trace file, the help
  card,     // reads the card, over the link its flags (or -config) name
};

using SubcommandRun = base::Error (*)(const std::vector<std::string>& args, std::ostream& output);
using Subcommand = base::Command<SubcommandKind, SubcommandRun>;

// The subcommands, in the order the usage names them.
std::span<const Subcommand> subcommands();

// "use: re300-diag " and each subcommand's summary, separated by " | ".
std::string usageLine();

// Runs the subcommand named by args[0] with the rest of args. No arguments
// give the usage line as the error; an unknown name gives
// "unknown subcommand \"name\"; did you mean ...?" naming the near
// subcommands, or, when none is near, "unknown subcommand \"name\": "
// followed by the usage line. -h alone, or after a subcommand, prints the
// usage text and succeeds; --version (or -version) alone prints the
// program's name and version.
base::Error run(const std::vector<std::string>& args, std::ostream& output);

}  // namespace re300diag
