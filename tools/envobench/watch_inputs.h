// watch-inputs: polls the card's inputs at a fixed pause and prints a CSV line
// per poll until interrupted.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace envobench {

struct watchInputsOptions {
  std::string configPath;
  base::Duration interval = std::chrono::seconds(1);
};

// The command line of watch-inputs: no positional arguments, -interval within
// 100ms..1m.
base::Result<watchInputsOptions> parseWatchInputsFlags(const std::vector<std::string>& args);

base::Error runWatchInputs(const std::vector<std::string>& args, std::ostream& output);

}  // namespace envobench
