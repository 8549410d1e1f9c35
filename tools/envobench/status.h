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
};

// The command line of status: only -config, no positional arguments.
base::Result<StatusOptions> parseStatusFlags(const std::vector<std::string>& args);

// Reads the status through client and prints
// "status: relay_power=... relay_heater=... fan_rpm=[...] fan_pwm=[...]".
// A failed read is returned unchanged and nothing is printed.
base::Error printStatus(const base::Context& ctx, re300::Client& client, std::ostream& output);

// The command: its flags, and the body that prints the status line.
base::Result<ParsedCommand> parseStatus(const std::vector<std::string>& args);
base::Error runStatus(CommandRun& run);

}  // namespace envobench
