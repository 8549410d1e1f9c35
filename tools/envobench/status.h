// status: reads the card once and prints one line of relay and fan state.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "tools/envobench/command.h"

namespace re300 {
class Client;
}  // namespace re300

namespace envobench {

struct StatusOptions {
  std::string configPath;
  bool json = false;  // one JSON object (status_json.h) instead of the status line
};

// The command line of status: -config and -json, no positional arguments.
base::Result<StatusOptions> parseStatusFlags(const std::vector<std::string>& args);

// The command's body: prints the status line (printStatus, format.h), or
// with -json the status object (printStatusJson, status_json.h).
base::Error runStatus(CommandRun& run, const StatusOptions& o);

}  // namespace envobench
