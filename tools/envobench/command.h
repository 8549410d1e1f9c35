// A command as the dispatcher runs it. A command is its flags and its body;
// the dispatcher owns the rest of its life, the same for every command: parse
// the flags (nothing else happens when they are wrong), open the card, give
// the body what its kind needs, hand an actuator back, check the output and
// close the card. A new actuator command gets the hand-back by construction.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/opening/controller.h"
#include "tools/envobench/actuator_session.h"

namespace envobench {

enum class CommandKind {
  read,      // reads the card once; signals keep their default effect
  watch,     // reads until the first SIGINT or SIGTERM, which ends it in order
  actuator,  // changes the card; runs inside an actuator session
};

// What a command's body is given.
struct CommandRun {
  const opening::Controller& card;
  std::ostream& output;
  // Background for read and actuator commands; for a watch, cancelled by the
  // first SIGINT or SIGTERM.
  const base::Context& context;
  // The actuator session (actuator commands only): begun by the body just
  // before its first command that may change the card.
  ActuatorSession* session = nullptr;
};

using CommandBody = std::function<base::Error(CommandRun&)>;

// A command line that parsed and passed its checks: the configuration to
// open and the body to run over it.
struct ParsedCommand {
  std::string configPath;
  CommandBody body;
};

struct Command {
  std::string_view name;
  CommandKind kind;
  base::Result<ParsedCommand> (*parse)(const std::vector<std::string>& args);
};

}  // namespace envobench
