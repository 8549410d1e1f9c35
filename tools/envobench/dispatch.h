// The process entry's dispatcher: the first argument names one of the
// commands, whose life it runs (see command.h), and the report of the result
// on standard error with the exit status.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/program.h"
#include "tools/envobench/command.h"
#include "tools/envobench/hand_back_record.h"

namespace envobench {

inline constexpr std::string_view usageLine =
    "use: envobench status|relay-temporary|fan-temporary|fan-sweep|watch-inputs -config agent.yaml";

// A new error whose text is the usage line.
base::Error usage();

// How a command ended: its error; the line that tells how an actuator was
// left when the output did not (it may still be under manual control, or a
// sweep ended by a signal handed the fans back); and a warning that leaves
// the result as it is (a frame trace that could not be written).
struct Outcome {
  base::Error err;
  std::string notice{};
  std::string warning{};
  // An actuator session's end: whether its actuator may still be under
  // manual control (the notice then says so).
  bool mayBeLeftManual = false;
};

// What an actuator session is armed with: read once the card is open and
// before anything may change it (nothing here changes the card); a failure
// ends the run with nothing to hand back.
using PrepareSession = std::function<base::Result<HandBack>()>;

// Runs body inside one actuator session armed with prepare's plan. Before
// anything may change the card, the card's identity is read (a card that
// does not tell it is left to the USB identity), what abandoned records of
// this card owe is handed back (nothing more is done when that fails), the
// plan is prepared and the session's record of what it owes is written (as
// run, info); then the signals are held and the hand-back comes on every way
// out, the exit guard's error joined to body's unless it repeats its last
// line. The one way the program moves an actuator: each actuator command's
// body, and each step of a commission.
Outcome runInSession(const opening::Controller& card, std::ostream& notices, const RunInfo& info,
                     const PrepareSession& prepare,
                     const std::function<base::Error(ActuatorSession&)>& body);

// Runs the command of table named by args[0] (compared exactly) with the
// rest of args: no arguments give the usage error; an unknown name gives
// "unknown command \"name\": " followed by the usage line. notices receives
// the lines an actuator session prints while it waits for the card.
Outcome runCommand(std::span<const Command> table, const std::vector<std::string>& args, std::ostream& output,
                   std::ostream& notices);

// The commands' table: the agent's five, recover and commission.
std::span<const Command> commands();

// The whole program, as base::runProgram runs it: the command of table,
// whose error is reported on errors as "envobench: <text>", a warning before
// it and the notice after it, each on a line of its own, the warning as
// "envobench: warning: <text>"; the signals held during an actuator test
// take their effect once that is said. Whatever a command throws is caught
// after every destructor (the hand-back included) has run, and reported the
// same way.
base::ProgramBody program(std::span<const Command> table);

}  // namespace envobench
