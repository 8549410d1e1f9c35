// A command as the dispatcher runs it. A command is its flags and its body
// (and, for an actuator command, its hand-back plan); the dispatcher owns the
// rest of its life, the same for every command: parse the flags (nothing else
// happens when they are wrong), open the card, give the body what its kind
// needs, arm the hand-back before an actuator body runs, check the output and
// close the card. A new actuator command gets the hand-back by construction:
// it cannot run without naming one.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/command.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/opening/controller.h"
#include "tools/envobench/actuator_session.h"

namespace envobench {

struct RunInfo;

enum class CommandKind {
  read,      // reads the card once; signals keep their default effect
  watch,     // reads until the first SIGINT or SIGTERM, which ends it in order
  actuator,  // changes the card; runs inside an actuator session
  recovery,  // hands back what abandoned records owe; opens the cards itself
  steps,     // a run of steps, each that changes the card in an actuator
             // session of its own (runInSession); given the notices stream
};

// What a command's body is given.
struct CommandRun {
  const opening::Controller& card;
  std::ostream& output;
  // Background for read and actuator commands; for a watch, cancelled by the
  // first SIGINT or SIGTERM.
  const base::Context& context;
  // The actuator session (actuator commands only), armed by the dispatcher
  // with the command's hand-back before the body runs.
  ActuatorSession* session = nullptr;
  // Where actuator sessions print their waiting lines, and the run as the
  // sessions' records name it (steps commands only).
  std::ostream* notices = nullptr;
  const RunInfo* info = nullptr;
};

using CommandBody = std::function<base::Error(CommandRun&)>;

// An actuator command's preparation: reads what its hand-back needs (nothing
// that changes the card) and returns the hand-back plan, which the
// dispatcher arms before it runs the body. A failure ends the command with
// nothing to hand back.
using PrepareHandBack = std::function<base::Result<HandBack>(CommandRun&)>;

// A command line that parsed and passed its checks: the configuration to
// open and the body to run over it; for an actuator command, its hand-back.
struct ParsedCommand {
  std::string configPath;
  CommandBody body;
  PrepareHandBack prepare{};
  // A recovery command's whole run, which opens the cards it needs (one
  // per record): given the output and the notice stream.
  std::function<base::Error(std::ostream& output, std::ostream& notices)> standalone{};
};

// The state of an actuator command whose preparation reads nothing.
struct NoState {};

// A command's parse from its flag parser (checked options with configPath)
// and its body over them.
template <class Options, base::Result<Options> (*parseFlags)(const std::vector<std::string>&),
          base::Error (*body)(CommandRun&, const Options&)>
base::Result<ParsedCommand> parseCommand(const std::vector<std::string>& args) {
  auto opts = parseFlags(args);
  if (!opts) return std::unexpected(opts.error());
  return ParsedCommand{opts->configPath, [o = *opts](CommandRun& run) { return body(run, o); }};
}

// The same for an actuator command, whose kind also gives the hand-back:
// prepare(run, options, state) returns the plan, the body then runs with the
// same state (what the preparation read, such as a relay's earlier state).
template <class Options, class State, base::Result<Options> (*parseFlags)(const std::vector<std::string>&),
          base::Result<HandBack> (*prepare)(CommandRun&, const Options&, State&),
          base::Error (*body)(CommandRun&, const Options&, const State&)>
base::Result<ParsedCommand> parseActuator(const std::vector<std::string>& args) {
  auto opts = parseFlags(args);
  if (!opts) return std::unexpected(opts.error());
  auto state = std::make_shared<State>();
  return ParsedCommand{opts->configPath, [o = *opts, state](CommandRun& run) { return body(run, o, *state); },
                       [o = *opts, state](CommandRun& run) { return prepare(run, o, *state); }};
}

// A command's parser: its flags checked, the configuration to open and the
// body to run, or why the command line is wrong.
using ParseCommand = base::Result<ParsedCommand> (*)(const std::vector<std::string>& args);

// An entry of the command table: its run is the parser.
using Command = base::Command<CommandKind, ParseCommand>;

}  // namespace envobench
