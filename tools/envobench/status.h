// status: reads the card once and prints one line of relay and fan state.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace envobench {

struct statusOptions {
  std::string configPath;
};

// The command line of status: only -config, no positional arguments.
base::Result<statusOptions> parseStatusFlags(const std::vector<std::string>& args);

base::Error runStatus(const std::vector<std::string>& args, std::ostream& output);

}  // namespace envobench
