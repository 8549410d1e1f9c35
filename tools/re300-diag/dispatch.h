// The entry of re300-diag: the first argument names a subcommand (list, read
// or info), which gets the remaining arguments and the output stream.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace re300diag {

inline constexpr std::string_view usageLine =
    "use: re300-diag list [-json] | read -config agent.yaml [-json] NAME|ID [FIELD=VALUE ...] | "
    "info -config agent.yaml [-json]";

// Runs the subcommand named by args[0] with the rest of args. No arguments
// give the usage line as the error; an unknown name gives
// "unknown subcommand \"name\": " followed by the usage line.
base::Error run(const std::vector<std::string>& args, std::ostream& output);

}  // namespace re300diag
