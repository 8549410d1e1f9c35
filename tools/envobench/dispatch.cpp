#include "tools/envobench/dispatch.h"

#include <array>
#include <memory>

#include <fmt/format.h>

#include "internal/base/output.h"
#include "internal/base/quote.h"
#include "internal/base/signals.h"
#include "internal/opening/opening.h"
#include "tools/envobench/commission.h"
#include "tools/envobench/fan_sweep.h"
#include "tools/envobench/fan_temporary.h"
#include "tools/envobench/hand_back_record.h"
#include "tools/envobench/recover.h"
#include "tools/envobench/relay_temporary.h"
#include "tools/envobench/status.h"
#include "tools/envobench/watch_inputs.h"

namespace envobench {

namespace {

constexpr std::array<Command, 7> commandTable = {{
    {"status", "status -config file", CommandKind::read, parseCommand<StatusOptions, parseStatusFlags, runStatus>},
    {"relay-temporary",
     "relay-temporary -config file -relay power|heater [-closed] [-restore-after duration] -confirm "
     "[-confirm-power-cut]",
     CommandKind::actuator,
     parseActuator<RelayTemporaryOptions, RelayTest, parseRelayTemporaryFlags, prepareRelayTemporary,
                   runRelayTemporary>},
    {"fan-temporary", "fan-temporary -config file [-channel n] [-speed percent] [-restore-after duration] -confirm",
     CommandKind::actuator,
     parseActuator<FanTemporaryOptions, FanBefore, parseFanTemporaryFlags, prepareFanTemporary, runFanTemporary>},
    {"fan-sweep",
     "fan-sweep -config file [-start percent] [-end percent] [-step percent] [-settle duration] -confirm",
     CommandKind::actuator,
     parseActuator<FanSweepOptions, FanBefore, parseFanSweepFlags, prepareFanSweep, runFanSweep>},
    {"watch-inputs", "watch-inputs -config file [-interval duration]", CommandKind::watch,
     parseCommand<WatchInputsOptions, parseWatchInputsFlags, runWatchInputs>},
    {"recover", "recover -config file | recover -all", CommandKind::recovery, parseRecover},
    {"commission",
     "commission -config file -confirm [-confirm-power-cut] [-report dir] [-unattended] [-only steps | -skip steps] "
     "[-hold duration] [-settle duration] [-input-wait duration]",
     CommandKind::steps, parseCommission},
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

Outcome runInSession(const opening::Controller& card, std::ostream& notices, const RunInfo& info,
                     const PrepareSession& prepare, const std::function<base::Error(ActuatorSession&)>& body) {
  auto read = readCardIdentity(card);
  // A card that cannot be reached now fails the command's own first
  // exchange as it would have: the port is opened again at once.
  if (!read) card.reconnectNow();
  const handback::CardIdentity identity = read.value_or(handback::CardIdentity{});
  if (base::Error err = takeBackAbandoned(card, identity, notices)) return Outcome{err};
  auto plan = prepare();
  if (!plan) return Outcome{plan.error()};
  std::vector<handback::OwedHandBack> owed = plan->owed;
  const std::string actuator = plan->actuator;
  ActuatorSession session(std::move(*plan), &card, notices);
  session.expectCard(identity);
  session.keepRecord(HandBackRecord::write(card, identity, std::move(owed), info, actuator, notices));
  base::Error err = body(session);
  err = joinNew(err, session.finish(err));
  return Outcome{err, session.notice(), {}, session.mayBeLeftManual()};
}

namespace {

// The body of an actuator command inside its session: the preparation gives
// the hand-back, which is armed before the body runs and comes before
// anything else on the way out.
//
// Before anything that may change the card, the card's identity is read (a
// card that does not tell it is left to the USB identity), what abandoned
// records of this card owe is handed back (the test does not start when
// that fails), and the session's record of what this test owes is written.
Outcome runActuator(const ParsedCommand& command, const opening::Controller& card, std::ostream& output,
                    std::ostream& notices, const RunInfo& info) {
  CommandRun run{card, output, base::Context::background()};
  if (!command.prepare) return Outcome{base::newError("actuator command without a hand-back")};
  return runInSession(
      card, notices, info, [&] { return command.prepare(run); },
      [&](ActuatorSession& session) {
        run.session = &session;
        return command.body(run);
      });
}

// A read command's warnings of what abandoned records say of this card, at
// once on the notice stream: its output and result stay as they are.
void warnOfAbandoned(const opening::Controller& card, std::ostream& notices) {
  std::string text;
  for (const std::string& line : abandonedWarnings(card)) text += "envobench: warning: " + line + "\n";
  if (text.empty()) return;
  notices << text;
  notices.flush();
}

Outcome runBody(CommandKind kind, const ParsedCommand& command, const opening::Controller& card,
                std::ostream& output, std::ostream& notices, const RunInfo& info) {
  const CommandBody& body = command.body;
  if (kind == CommandKind::read || kind == CommandKind::watch) warnOfAbandoned(card, notices);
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
      return runActuator(command, card, output, notices, info);
    case CommandKind::steps: {
      CommandRun run{card, output, base::Context::background(), nullptr, &notices, &info};
      return Outcome{body(run)};
    }
    case CommandKind::recovery:
      break;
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
  auto parsed = command.run(args);
  if (!parsed) return Outcome{parsed.error()};
  if (parsed->standalone) {
    Outcome outcome{parsed->standalone(output, notices)};
    outcome.err = joinNew(outcome.err, base::checkOutput(output));
    return outcome;
  }
  auto card = opening::openController(parsed->configPath);
  if (!card) return Outcome{card.error()};
  RunInfo info{.command = std::string(command.name), .commandLine = {"envobench", std::string(command.name)},
               .configPath = parsed->configPath};
  info.commandLine.insert(info.commandLine.end(), args.begin(), args.end());
  Outcome outcome = runBody(command.kind, *parsed, *card, output, notices, info);
  // An answer that never came may have gone to another reader of the port.
  outcome.err = card->withOtherHolders(outcome.err);
  // The result must have reached its destination; checked after the
  // hand-back, which comes first whatever the output does.
  outcome.err = joinNew(outcome.err, base::checkOutput(output));
  // The trace ends with the outcome, so it tells the whole story alone.
  card->recordOutcome(command.name, reportedText(outcome), exitStatusOf(outcome), base::Clock::now() - started);
  if (base::Error trace = card->traceError()) outcome.warning = base::wrap(trace, opening::traceVariable).text();
  // The card is closed last. A port that fails to close leaves the command's
  // result as it is (the actuator was handed back before), but is said.
  if (base::Error closed = card->close()) {
    const std::string text = base::wrap(closed, "close the card").text();
    outcome.warning = outcome.warning.empty() ? text : outcome.warning + "; " + text;
  }
  return outcome;
}

}  // namespace

base::Error usage() { return base::newError(std::string(usageLine)); }

std::span<const Command> commands() { return commandTable; }

Outcome runCommand(std::span<const Command> table, const std::vector<std::string>& args, std::ostream& output,
                   std::ostream& notices) {
  if (args.empty()) return Outcome{usage()};
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (const Command* c = base::findCommand(table, args.front())) return execute(*c, rest, output, notices);
  return Outcome{base::wrap(usage(), fmt::format("unknown command {}", base::quote(args.front())))};
}

base::ProgramBody program(std::span<const Command> table) {
  return [table](const std::vector<std::string>& args, std::ostream& output, std::ostream& errors) {
    Outcome outcome = runCommand(table, args, output, errors);
    return base::Exit{.err = outcome.err, .warning = outcome.warning, .notice = outcome.notice};
  };
}

}  // namespace envobench
