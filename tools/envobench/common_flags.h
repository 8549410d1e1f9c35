// What every command shares on its command line: the -config flag, and the way
// a command parses its arguments (a flag set named after the command, errors
// returned as values, nothing printed, no positional arguments).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/flags.h"

namespace envobench {

struct CommonOptions {
  std::string configPath;
};

// Registers -config on fs; the returned record receives its value on parse.
std::shared_ptr<CommonOptions> addCommon(base::FlagSet& fs);

// Parses args with fs. A parse error comes back unchanged; arguments left
// after the flags give "unexpected arguments: [a b]".
base::Error parseCommandLine(base::FlagSet& fs, const std::vector<std::string>& args);

}  // namespace envobench
