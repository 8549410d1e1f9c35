// The command line that read and info share: -config and -json before any
// positional arguments, parsed by the house flag parser.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace re300diag {

struct Options {
  std::string configPath;
  bool json = false;
  std::vector<std::string> positional;  // what follows the flags
};

// Parses args with a flag set named after the subcommand; a parse error comes
// back unchanged.
base::Result<Options> parseOptions(const std::string& subcommand, const std::vector<std::string>& args);

}  // namespace re300diag
