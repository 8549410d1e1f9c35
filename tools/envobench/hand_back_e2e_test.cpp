// Every way a technician can lose or leave a running actuator test, end to
// end against the simulated card: the signals a terminal, a session manager
// or job control send, a terminal that goes away, and a card that drops off
// the line for a while. Each run is judged by what the card received and how
// it was left: the actuator is handed back, or the output says it may not
// have been.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#include <string.h>

#include <gtest/gtest.h>

#include "testing/signals.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/sim_fixture.h"
#include "testing/transcript.h"
#include "testing/sweep_table.h"

namespace envobench {
namespace {

namespace transcript = testsupport::transcript;

using namespace std::chrono_literals;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::SimCard;
using testsupport::heldFor;

using transcript::identity;
using transcript::heaterBack;
using transcript::heaterManual;
using transcript::interrupted;
using transcript::status;
using transcript::untouched;
const std::string powerManual = "69 is_manual=true status=false answered";
const std::string powerBack = "69 is_manual=false status=true answered";
const std::string fanSpeed50 = transcript::speed(50);
const std::string fanSpeed0 = transcript::speed(0);
const std::string heaterWaiting = transcript::waitingLine("the heater relay");
const std::string heaterLeftOut = transcript::leftOutLine("the heater relay");
const std::string heaterTakenBack = transcript::takenBackLine("the heater relay");

std::string sweepSpeed(int p) { return transcript::speed(p); }

// One actuator command and how its run is cut into.
struct Command {
  std::string name{};
  std::vector<std::string> args{};  // after -config
  // The moment to send the signal: the wait or the settle is under way.
  std::function<std::function<bool()>(const SimCard&)> during{};
  std::string duringOutput{};  // or: standard output shows this
  // A stop signal cuts the wait short: what is printed and received then.
  std::string stoppedOut{};
  std::string stoppedErr{};
  int stoppedExit = 0;
  std::vector<std::string> stoppedTrace{};
  // The run as planned, for a signal that only stops the process.
  std::string plannedOut{};
  std::vector<std::string> plannedTrace{};
  // The card's request that hands the actuator back.
  int handBackCmd = 0;
  std::map<std::string, std::string> handBackFields{};
};

// The card answers each test in its plain run with these states.
const std::string fanUnderTest = "status: relay_power=closed relay_heater=open fan_rpm=[1500 1455] fan_pwm=[50 50]\n";
const std::string fanAutomatic = "status: relay_power=closed relay_heater=open fan_rpm=[600 582] fan_pwm=[20 20]\n";

std::vector<Command> commands() {
  return {
      {.name = "RelayTemporary",
       .args = {"-relay", "heater", "-closed", "-confirm", "-restore-after", "2s"},
       .duringOutput = "verified; restoring in",
       .stoppedOut = "heater relay temporary closed=true verified; restoring in 2s.\n" + interrupted +
                     "Restored heater relay to closed=false and returned control to automatic mode.\n",
       .stoppedExit = 0,
       .stoppedTrace = {identity, status, heaterManual, status, heaterBack, status},
       .plannedOut = "heater relay temporary closed=true verified; restoring in 2s.\n"
                     "Restored heater relay to closed=false and returned control to automatic mode.\n",
       .plannedTrace = {identity, status, heaterManual, status, heaterBack, status},
       .handBackCmd = 71,
       .handBackFields = {{"is_manual", "false"}}},
      {.name = "RelayPower",
       .args = {"-relay", "power", "-confirm", "-confirm-power-cut", "-restore-after", "2s"},
       .duringOutput = "verified; restoring in",
       .stoppedOut = "power relay temporary closed=false verified; restoring in 2s.\n" + interrupted +
                     "Restored power relay to closed=true and returned control to automatic mode.\n",
       .stoppedExit = 0,
       .stoppedTrace = {identity, status, powerManual, status, powerBack, status},
       .plannedOut = "power relay temporary closed=false verified; restoring in 2s.\n"
                     "Restored power relay to closed=true and returned control to automatic mode.\n",
       .plannedTrace = {identity, status, powerManual, status, powerBack, status},
       .handBackCmd = 69,
       .handBackFields = {{"is_manual", "false"}}},
      {.name = "FanTemporary",
       .args = {"-confirm", "-restore-after", "2s"},
       .duringOutput = "restoring in",
       .stoppedOut = fanUnderTest + "Fan 1 set temporarily to 50%; restoring in 2s.\n" + interrupted +
                     "Fan 1 returned to automatic control (debug speed 0).\n" + fanAutomatic,
       .stoppedExit = 0,
       .stoppedTrace = {identity, status, fanSpeed50, status, fanSpeed0, status},
       .plannedOut = fanUnderTest + "Fan 1 set temporarily to 50%; restoring in 2s.\n"
                     "Fan 1 returned to automatic control (debug speed 0).\n" + fanAutomatic,
       .plannedTrace = {identity, status, fanSpeed50, status, fanSpeed0, status},
       .handBackCmd = 19,
       .handBackFields = {{"speed", "0"}}},
      {.name = "FanSweep",
       // The signal lands well inside the 20 % settle, also on a loaded
       // machine that takes long to read the step's answer.
       .args = {"-confirm", "-start", "10", "-end", "30", "-step", "10", "-settle", "3s"},
       .during = [](const SimCard& card) { return heldFor(card.whenRequested(19, {{"speed", "20"}}), 800ms); },
       .stoppedOut = "requested_percent,elapsed_seconds,rpm_in,rpm_out,pwm_in,pwm_out\n"
                     "10,E,300,291,10.0000,10.0000\n",
       .stoppedErr = "envobench: context canceled\nenvobench: the fans were handed back to automatic control\n",
       .stoppedExit = 1,
       .stoppedTrace = {identity, status, sweepSpeed(10), status, sweepSpeed(20), fanSpeed0},
       .plannedOut = "requested_percent,elapsed_seconds,rpm_in,rpm_out,pwm_in,pwm_out\n"
                     "10,E,300,291,10.0000,10.0000\n20,E,600,582,20.0000,20.0000\n30,E,900,873,30.0000,30.0000\n",
       .plannedTrace = {identity, status, sweepSpeed(10), status, sweepSpeed(20), status, sweepSpeed(30), status, fanSpeed0,
                        status},
       .handBackCmd = 19,
       .handBackFields = {{"speed", "0"}}},
  };
}

// What a signal's default action does, by the system's list of signals (1
// to SIGRTMAX, the real-time ones included), sorted here on its own.
enum class Effect {
  ends,    // ends the process: cuts the wait short as Ctrl-C does
  output,  // SIGPIPE, SIGXFSZ: raised by a failed write; dropped
  stops,   // a job-control stop: held until the report, then SIGCONT
};

struct SignalCase {
  std::string name;
  int signal;
  Effect effect;
};

std::string signalName(int sig) {
  if (sig >= SIGRTMIN) return "SIGRTMIN_" + std::to_string(sig - SIGRTMIN);
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "SIG" + std::to_string(sig);
}

// Every signal a program can catch whose default ends or stops the process:
// all of them but SIGKILL and SIGSTOP, the synchronous faults (raised by the
// program's own fault, never sent to stop it) and the four that are ignored
// by default.
std::vector<SignalCase> signalCases() {
  std::vector<SignalCase> all;
  sigset_t probe;
  sigemptyset(&probe);
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    if (sigaddset(&probe, sig) != 0) continue;  // kept by the C library for itself
    switch (sig) {
      case SIGKILL: case SIGSTOP:
      case SIGSEGV: case SIGBUS: case SIGFPE: case SIGILL: case SIGTRAP: case SIGSYS:
      case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH: continue;
      case SIGTSTP: case SIGTTIN: case SIGTTOU: all.push_back({signalName(sig), sig, Effect::stops}); break;
      case SIGPIPE: case SIGXFSZ: all.push_back({signalName(sig), sig, Effect::output}); break;
      default: all.push_back({signalName(sig), sig, Effect::ends});
    }
  }
  // Those an emulator keeps for itself cannot be sent (the synchronous
  // faults are out already: sending one to ourselves would end the test).
  std::erase_if(all, [](const SignalCase& c) { return !testsupport::sendableSignal(c.signal); });
  return all;
}

struct Row {
  Command command;
  SignalCase signal;
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.command.name << " " << r.signal.name; }

std::vector<Row> rows() {
  std::vector<Row> all;
  for (const Command& c : commands()) {
    for (const SignalCase& s : signalCases()) all.push_back({c, s});
  }
  return all;
}

std::string masked(const std::string& command, const std::string& out) {
  return command == "FanSweep" ? testsupport::withoutElapsed(out) : out;
}

std::string commandName(const std::string& name) {
  if (name.starts_with("Relay")) return "relay-temporary";
  if (name == "FanTemporary") return "fan-temporary";
  return "fan-sweep";
}

class SignalDuringTheTest : public ::testing::TestWithParam<Row> {};

// A signal that would end the process (the terminal closed, Ctrl-\, Ctrl-C,
// a kill, a timer's or a real-time signal) cuts the wait short and the
// actuator is handed back at once; Ctrl-Z and the other job-control stops
// are held until the hand-back, so a SIGCONT sent only once the card has the
// hand-back finds the process still keeping its timing (a stopped process
// would never send it, and the run would end at the time limit); a SIGPIPE
// or SIGXFSZ, which only a failed write of the program's own raises, is
// dropped and the test runs as planned.
TEST_P(SignalDuringTheTest, TheActuatorIsHandedBack) {
  const Command& c = GetParam().command;
  const SignalCase& s = GetParam().signal;
  SimCard card({"-fan-lag", "0", "-fan-noise", "0"});
  ASSERT_EQ(card.startError(), "");
  ProcessOptions opts;
  opts.signal = s.signal;
  if (c.during) opts.signalWhen = c.during(card);
  opts.signalWhenOutput = c.duringOutput;
  if (s.effect == Effect::stops) {
    opts.thenSignal = SIGCONT;
    opts.thenWhen = card.whenRequested(c.handBackCmd, c.handBackFields);
  }
  const ProcessResult r = card.run(commandName(c.name), c.args, opts);
  ASSERT_EQ(r.failure, "");
  ASSERT_FALSE(r.timedOut) << "the process was stopped before the hand-back";
  EXPECT_TRUE(r.signalSent);
  EXPECT_EQ(r.termSignal, 0);
  ASSERT_EQ(card.stop(), "");
  if (s.effect == Effect::ends) {
    EXPECT_EQ(masked(c.name, r.out), c.stoppedOut);
    EXPECT_EQ(r.err, c.stoppedErr);
    EXPECT_EQ(r.exitStatus, c.stoppedExit);
    EXPECT_EQ(card.trace(), c.stoppedTrace);
  } else {
    // A stopped process may end before SIGCONT is due: in an orphaned
    // process group (a test runner's session) the kernel drops a stop
    // signal that comes due after the report. What matters is that it ran
    // to the end.
    EXPECT_EQ(masked(c.name, r.out), c.plannedOut);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(card.trace(), c.plannedTrace);
  }
  EXPECT_EQ(card.relays(), untouched);
  EXPECT_EQ(card.state().channelDebugSpeed, (std::vector<int>{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Commands, SignalDuringTheTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return info.param.command.name + "_" + info.param.signal.name;
                         });

// The technician's terminal goes away (an SSH session dropped, a tmux
// session killed): the kernel hangs up the controlling terminal and sends
// SIGHUP; the relay is handed back as for Ctrl-C.
TEST(TerminalGoesAway, TheRelayIsHandedBack) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  ProcessOptions opts;
  opts.hangUpWhenOutput = "verified; restoring in";
  const ProcessResult r =
      card.run("relay-temporary", transcript::heaterClosedLong, opts);
  ASSERT_EQ(r.failure, "");
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(r.hungUp);
  EXPECT_EQ(r.termSignal, 0) << "not ended by the hang-up before the hand-back";
  EXPECT_EQ(r.out, "heater relay temporary closed=true verified; restoring in 30s.\n" + interrupted +
                       "Restored heater relay to closed=false and returned control to automatic mode.\n");
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.trace(), (std::vector<std::string>{identity, status, heaterManual, status, heaterBack, status}));
  EXPECT_EQ(card.relays(), untouched);
}

// The card's configuration with extra re300 keys, in the card's folder.
std::string configWith(const SimCard& card, const std::string& extra) {
  std::ifstream in(card.configPath());
  std::stringstream text;
  text << in.rdbuf() << extra;
  const std::string path = (card.dir() / "extra.yaml").string();
  std::ofstream(path) << text.str();
  return path;
}

using transcript::heaterClosed;

struct OutageCase {
  std::string name;
  std::vector<std::string> sim;
  std::string extraConfig;
};

std::ostream& operator<<(std::ostream& os, const OutageCase& c) { return os << c.name; }

class CardAwayForAWhile : public ::testing::TestWithParam<OutageCase> {};

// The card drops off the line after the verification and comes back before
// the window ends: the hand-back opens the port at once whatever the
// reconnect delay, waits for the card with one line, and reaches it.
TEST_P(CardAwayForAWhile, TheHandBackWaitsForTheCardAndReachesIt) {
  const OutageCase& c = GetParam();
  SimCard card(c.sim);
  ASSERT_EQ(card.startError(), "");
  std::vector<std::string> args = heaterClosed;
  if (!c.extraConfig.empty()) {
    args.push_back("-config");
    args.push_back(configWith(card, c.extraConfig));
  }
  const ProcessResult r = card.run("relay-temporary", args);
  ASSERT_EQ(r.failure, "");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "heater relay temporary closed=true verified; restoring in 1s.\n"
                   "Restored heater relay to closed=false and returned control to automatic mode.\n");
  EXPECT_EQ(r.err, heaterWaiting + heaterTakenBack);
  EXPECT_EQ(r.exitStatus, 0);
  ASSERT_EQ(card.stop(), "");
  // The reopened link's card shows its identity before it gets the hand-back.
  EXPECT_EQ(card.trace(),
            (std::vector<std::string>{identity, status, heaterManual, status, identity, heaterBack, status}));
  EXPECT_EQ(card.relays(), untouched);
}

INSTANTIATE_TEST_SUITE_P(
    Outages, CardAwayForAWhile,
    ::testing::Values(
        // A reconnect delay longer than the outage and the old 10 s cap.
        OutageCase{"LongReconnectDelay", {"-vanish-after", "4", "-vanish-for", "500ms"}, "  reconnect_delay: 15s\n"},
        // An adapter pulled and pushed back during the wait.
        OutageCase{"AdapterReplugged", {"-vanish-after", "4", "-vanish-for", "4s"}, ""}),
    [](const ::testing::TestParamInfo<OutageCase>& info) { return info.param.name; });

// Ctrl-C while the hand-back waits for a card that does not come back gives
// up at once: the exit guard makes its one attempt, and the output says the
// relay may still be under manual control.
TEST(CardGoneForGood, CtrlCWhileWaitingGivesUp) {
  SimCard card({"-vanish-after", "4"});
  ASSERT_EQ(card.startError(), "");
  ProcessOptions opts;
  opts.signal = SIGINT;
  opts.signalWhenError = "waiting up to 30s";
  const ProcessResult r = card.run("relay-temporary", heaterClosed, opts);
  ASSERT_EQ(r.failure, "");
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(r.signalSent);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.err.starts_with(heaterWaiting + "envobench: restore heater relay: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with(heaterLeftOut)) << r.err;
  // Waiting out the window would have taken the test's second and the whole
  // 30 s on top; giving up takes a few seconds, even on a slow machine.
  EXPECT_LT(r.ran, 30s);
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.trace(), (std::vector<std::string>{identity, status, heaterManual, status}));
  EXPECT_EQ(card.relays(), (std::vector<std::string>{"HEATER manual closed", "POWER automatic closed"}));
}

// The card drops off the line right after it read the hand-back, before it
// acted on it or answered: the attempt's link was lost, so it is not one of
// the command's attempts; the hand-back waits for the card and reaches it.
struct VanishCase {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::vector<std::string> sim;
  std::string out;
  std::string err;
  int exitStatus = 0;
  std::vector<std::string> trace;
};

std::ostream& operator<<(std::ostream& os, const VanishCase& c) { return os << c.name; }

const std::string heaterVerified1s = "heater relay temporary closed=true verified; restoring in 1s.\n";
const std::string heaterRestored = "Restored heater relay to closed=false and returned control to automatic mode.\n";
const std::string heaterLost = "71 is_manual=false status=false vanished";
const std::string sweepTable = "requested_percent,elapsed_seconds,rpm_in,rpm_out,pwm_in,pwm_out\n"
                               "10,E,300,291,10.0000,10.0000\n";

const std::vector<VanishCase> vanishCases = {
    {.name = "RelayHeater",
     .command = "relay-temporary",
     .args = heaterClosed,
     .sim = {"-vanish-on", "71,is_manual=false,times=1", "-vanish-for", "1s"},
     .out = heaterVerified1s + heaterRestored,
     .err = heaterWaiting + heaterTakenBack,
     .trace = {identity, status, heaterManual, status, heaterLost, identity, heaterBack, status}},
    // Refused once, then lost with the link: the second attempt is the
    // exit guard's, and the lost one does not use it up.
    {.name = "RelayHeaterRefusedThenLost",
     .command = "relay-temporary",
     .args = heaterClosed,
     .sim = {"-reject", "71,is_manual=false,times=1", "-vanish-on", "71,is_manual=false,after=1,times=1",
             "-vanish-for", "1s"},
     .out = heaterVerified1s + heaterRestored,
     .err = heaterWaiting + heaterTakenBack + "envobench: restore heater relay: RE300 rejected HEATER relay command\n",
     .exitStatus = 1,
     .trace = {identity, status, heaterManual, status, "71 is_manual=false status=false rejected", heaterLost, identity, heaterBack}},
    {.name = "RelayPowerRefusedThenLost",
     .command = "relay-temporary",
     .args = {"-relay", "power", "-confirm", "-confirm-power-cut", "-restore-after", "1s"},
     .sim = {"-reject", "69,is_manual=false,times=1", "-vanish-on", "69,is_manual=false,after=1,times=1",
             "-vanish-for", "1s"},
     .out = "power relay temporary closed=false verified; restoring in 1s.\n"
            "Restored power relay to closed=true and returned control to automatic mode.\n",
     .err = transcript::waitingLine("the power relay") + transcript::takenBackLine("the power relay") +
            "envobench: restore power relay: RE300 rejected POWER relay command\n",
     .exitStatus = 1,
     .trace = {identity, status, powerManual, status, "69 is_manual=false status=true rejected",
               "69 is_manual=false status=true vanished", identity, powerBack}},
    {.name = "FanTemporary",
     .command = "fan-temporary",
     .args = {"-confirm", "-restore-after", "1s"},
     .sim = {"-vanish-on", "19,speed=0,times=1", "-vanish-for", "1s"},
     .out = fanUnderTest + "Fan 1 set temporarily to 50%; restoring in 1s.\n"
                           "Fan 1 returned to automatic control (debug speed 0).\n" + fanAutomatic,
     .err = transcript::waitingLine("fan 1") + transcript::takenBackLine("fan 1"),
     .trace = {identity, status, fanSpeed50, status, transcript::speed(0, "vanished"), identity, fanSpeed0, status}},
    // The sweep's one attempt too.
    {.name = "FanSweep",
     .command = "fan-sweep",
     .args = {"-confirm", "-start", "10", "-end", "10", "-settle", "500ms"},
     .sim = {"-vanish-on", "19,speed=0,times=1", "-vanish-for", "1s"},
     .out = sweepTable,
     .err = transcript::waitingLine("the fans") + transcript::takenBackLine("the fans"),
     .trace = {identity, status, sweepSpeed(10), status, transcript::speed(0, "vanished"), identity, fanSpeed0, status}},
};

class LinkLostRightAfterTheHandBack : public ::testing::TestWithParam<VanishCase> {};

TEST_P(LinkLostRightAfterTheHandBack, TheHandBackIsTriedAgainUntilTheCardTakesIt) {
  const VanishCase& c = GetParam();
  std::vector<std::string> sim = {"-fan-lag", "0", "-fan-noise", "0"};
  sim.insert(sim.end(), c.sim.begin(), c.sim.end());
  SimCard card(sim);
  ASSERT_EQ(card.startError(), "");
  const ProcessResult r = card.run(c.command, c.args);
  ASSERT_EQ(r.failure, "");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(c.command == "fan-sweep" ? testsupport::withoutElapsed(r.out) : r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.exitStatus, c.exitStatus);
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.trace(), c.trace);
  EXPECT_EQ(card.relays(), untouched);
  EXPECT_EQ(card.state().channelDebugSpeed, (std::vector<int>{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Commands, LinkLostRightAfterTheHandBack, ::testing::ValuesIn(vanishCases),
                         [](const ::testing::TestParamInfo<VanishCase>& info) { return info.param.name; });

// Another program holds the port (the agent, a watch): the sweep's first
// exchange, the status read before any fan command, never reaches the card,
// so there is nothing to hand back; it fails at once with the port's error,
// as the temporary tests do.
TEST(PortBusy, TheSweepFailsAtOnceWithNothingToHandBack) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  const int holder = ::open(card.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const ProcessResult r = card.run("fan-sweep", {"-confirm", "-start", "10", "-end", "20", "-step", "10"});
  ::close(holder);
  ASSERT_EQ(r.failure, "");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "");
  // The holder, this test, is named in the port's error.
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  EXPECT_TRUE(r.err.starts_with("envobench: read initial status: write PID 67: open serial port " + card.device() +
                                 ": Serial port busy: held by PID " + std::to_string(::getpid()) + " (" + comm))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("): stop it first\n")) << "one line: " << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_LT(r.ran, 20s) << "no window waited out";
  ASSERT_EQ(card.stop(), "");
  EXPECT_TRUE(card.requests().empty());
}

}  // namespace
}  // namespace envobench
