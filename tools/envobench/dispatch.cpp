#include "tools/envobench/dispatch.h"

#include <array>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "internal/base/output.h"
#include "internal/base/quote.h"
#include "internal/base/signals.h"
#include "internal/opening/opening.h"
#include "tools/envobench/commission.h"
#include "tools/envobench/fan_sweep.h"
#include "tools/envobench/fan_temporary.h"
#include "tools/envobench/relay_temporary.h"
#include "tools/envobench/status.h"
#include "tools/envobench/watch_inputs.h"

namespace envobench {

namespace {

constexpr std::array<Command, 6> commandTable = {{
    {"status", CommandKind::read, parseCommand<StatusOptions, parseStatusFlags, runStatus>},
    {"relay-temporary", CommandKind::actuator,
     parseActuator<RelayTemporaryOptions, RelayTest, parseRelayTemporaryFlags, prepareRelayTemporary,
                   runRelayTemporary>},
    {"fan-temporary", CommandKind::actuator,
     parseActuator<FanTemporaryOptions, FanBefore, parseFanTemporaryFlags, prepareFanTemporary, runFanTemporary>},
    {"fan-sweep", CommandKind::actuator,
     parseActuator<FanSweepOptions, FanBefore, parseFanSweepFlags, prepareFanSweep, runFanSweep>},
    {"watch-inputs", CommandKind::watch, parseCommand<WatchInputsOptions, parseWatchInputsFlags, runWatchInputs>},
    {"commission", CommandKind::steps, parseCommission},
}};

// A later failure (the exit guard's, the output's) adds to the command's
// error unless it repeats the last line of it: a second attempt refused as
// the first was, an output failure the command already met.
base::Error joinNew(base::Error err, const base::Error& later) {
  if (!later) return err;
  if (err && err.text().ends_with(later.text())) return err;
  return base::join(err, later);
}

}  // namespace

Outcome runInSession(const opening::Controller& card, std::ostream& notices, const PrepareSession& prepare,
                     const std::function<base::Error(ActuatorSession&)>& body) {
  auto plan = prepare();
  if (!plan) return Outcome{plan.error()};
  ActuatorSession session(std::move(*plan), &card, notices);
  base::Error err = body(session);
  err = joinNew(err, session.finish(err));
  return Outcome{err, session.notice(), {}, session.mayBeLeftManual()};
}

namespace {

// The body of an actuator command inside its session: the preparation gives
// the hand-back, which is armed before the body runs and comes before
// anything else on the way out.
Outcome runActuator(const ParsedCommand& command, const opening::Controller& card, std::ostream& output,
                    std::ostream& notices) {
  CommandRun run{card, output, base::Context::background()};
  if (!command.prepare) return Outcome{base::newError("actuator command without a hand-back")};
  return runInSession(
      card, notices, [&] { return command.prepare(run); },
      [&](ActuatorSession& session) {
        run.session = &session;
        return command.body(run);
      });
}

Outcome runBody(CommandKind kind, const ParsedCommand& command, const opening::Controller& card,
                std::ostream& output, std::ostream& notices) {
  const CommandBody& body = command.body;
  switch (kind) {
    case CommandKind::read: {
      CommandRun run{card, output, base::Context::background()};
      return Outcome{body(run)};
    }
    case CommandKind::watch: {
      // The first SIGINT or SIGTERM cancels the watch; later ones are
      // absorbed when the interception stops.
      auto interception = base::SignalInterception::start(base::Context::background());
      CommandRun run{card, output, interception->context()};
      return Outcome{body(run)};
    }
    case CommandKind::actuator:
      return runActuator(command, card, output, notices);
    case CommandKind::steps: {
      CommandRun run{card, output, base::Context::background(), nullptr, &notices};
      return Outcome{body(run)};
    }
  }
  return Outcome{base::newError("unknown command kind")};
}

// The exit status of an outcome: 1 for an error or a line that says how an
// actuator was left, 0 otherwise.
int exitStatusOf(const Outcome& outcome) { return outcome.err || !outcome.notice.empty() ? 1 : 0; }

// The report's lines without their prefix, as the trace's outcome holds them.
std::string reportedText(const Outcome& outcome) {
  std::string text = outcome.err ? outcome.err.text() : std::string();
  if (!outcome.notice.empty()) text += (text.empty() ? "" : "\n") + outcome.notice;
  return text;
}

Outcome execute(const Command& command, const std::vector<std::string>& args, std::ostream& output,
                std::ostream& notices) {
  const auto started = base::Clock::now();
  auto parsed = command.parse(args);
  if (!parsed) return Outcome{parsed.error()};
  auto card = opening::openController(parsed->configPath);
  if (!card) return Outcome{card.error()};
  Outcome outcome = runBody(command.kind, *parsed, *card, output, notices);
  // An answer that never came may have gone to another reader of the port.
  outcome.err = card->withOtherHolders(outcome.err);
  // The result must have reached its destination; checked after the
  // hand-back, which comes first whatever the output does.
  outcome.err = joinNew(outcome.err, base::checkOutput(output));
  // The trace ends with the outcome, so it tells the whole story alone.
  card->recordOutcome(command.name, reportedText(outcome), exitStatusOf(outcome), base::Clock::now() - started);
  if (base::Error trace = card->traceError()) outcome.warning = base::wrap(trace, opening::traceVariable).text();
  // The card is closed last, by the handle.
  return outcome;
}

void report(std::ostream& errors, const Outcome& outcome) {
  std::string text;
  if (!outcome.warning.empty()) text += "envobench: warning: " + outcome.warning + "\n";
  if (outcome.err) text += "envobench: " + outcome.err.text() + "\n";
  if (!outcome.notice.empty()) text += "envobench: " + outcome.notice + "\n";
  errors << text;
  errors.flush();
}

}  // namespace

base::Error usage() { return base::newError(std::string(usageLine)); }

std::span<const Command> commands() { return commandTable; }

Outcome runCommand(std::span<const Command> table, const std::vector<std::string>& args, std::ostream& output,
                   std::ostream& notices) {
  if (args.empty()) return Outcome{usage()};
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const Command& c : table) {
    if (args.front() == c.name) return execute(c, rest, output, notices);
  }
  return Outcome{base::wrap(usage(), fmt::format("unknown command {}", base::quote(args.front())))};
}

base::Error run(const std::vector<std::string>& args, std::ostream& output) {
  return runCommand(commands(), args, output, output).err;
}

int runProgram(std::span<const Command> table, const std::vector<std::string>& args, std::ostream& output,
               std::ostream& errors) {
  Outcome outcome;
  try {
    outcome = runCommand(table, args, output, errors);
  } catch (const std::exception& e) {
    outcome.err = base::newError(e.what());
  } catch (...) {
    outcome.err = base::newError("unexpected failure");
  }
  report(errors, outcome);
  // A signal held during an actuator test takes its effect now, after the
  // hand-back and the report.
  base::releaseHeldSignals();
  return exitStatusOf(outcome);
}

}  // namespace envobench
