// The usage texts: the program's, listing its subcommands, and each
// subcommand's with its flags, printed by -h and by the help subcommand.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace re300diag {

// The program's usage text, or the named subcommand's; an unknown name gives
// an error naming the subcommands.
base::Result<std::string> usageText(std::string_view subcommand = {});

// help [SUBCOMMAND]: prints the usage text.
base::Error runHelp(const std::vector<std::string>& args, std::ostream& output);

}  // namespace re300diag
