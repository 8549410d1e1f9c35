// fan-sweep end to end: the built program over the real serial transport
// against the simulated card. With no lag and no noise the card's fans run
// at 30 and 29.1 rpm per percent and 20 % under automatic control; every
// way out after the sweep started leaves exactly one restore (channel 0,
// speed 0) in the card's log, as its last request.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "testing/program_output.h"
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
using testsupport::withoutElapsed;

const std::string header = "requested_percent,elapsed_seconds,rpm_in,rpm_out,pwm_in,pwm_out\n";
const std::string rejected = "RE300 rejected fan debug-speed command";
// The last line when the one hand-back failed, and the line of a hand-back
// that waits for a card it cannot reach.
const std::string fansLeftOut = transcript::leftOutLine("the fans");
const std::string fansWaiting = transcript::waitingLine("the fans");
const std::string fansTakenBack = transcript::takenBackLine("the fans");
// The last line of a sweep that a stop signal ended, once the fans are back.
const std::string fansHandedBack = "envobench: the fans were handed back to automatic control\n";
// The exit guard's attempt on a card gone for good, and the last line.
const std::string fansGone =
    "return fans to automatic control: check the card before handing back the fans: write PID 47: open serial port "
    "[DEVICE]: No such file or directory\n" +
    fansLeftOut;

using transcript::identity;
using transcript::speed;
using transcript::status;
const std::string restore = speed(0);

struct SweepCase {
  std::string name{};
  std::vector<std::string> sim{};  // fault options, added to the exact fan model
  std::vector<std::string> args{};  // after -config and -confirm
  // Sent while the 20 % step settles; its wait was cut short when the card
  // saw no status read at 20 % and the error is the bare cancellation.
  int signal = 0;

  std::string out{};  // elapsed seconds written as E
  std::string err{};  // [DEVICE] stands for the card's device
  // The other valid error text, where a race decides between two.
  std::string otherErr{};
  bool mayWait = false;  // the restore may first wait for the card (fansWaiting)
  int exitStatus = 0;
  std::vector<std::string> trace{};
  std::vector<int> debugSpeeds{0, 0};  // per fan channel, as the card was left
  bool vanished = false;
};

std::ostream& operator<<(std::ostream& os, const SweepCase& c) { return os << c.name; }

// The card goes away once its answer has been read, so the next request's
// write may still reach the line before it closes: the read of the answer
// then fails instead of the write.
const std::string vanishedWhileWriting = "envobench: read status at 20%: awaiting PID 68: read: Port has been closed\n";

const std::vector<std::string> tenToThirty = {"-start", "10", "-end", "30", "-step", "10", "-settle", "500ms"};
const std::vector<std::string> tenToThirtySlow = {"-start", "10", "-end", "30", "-step", "10", "-settle", "2s"};

const std::vector<SweepCase> sweepCases = {
    {.name = "MainPath",
     .args = tenToThirty,
     .out = header + "10,E,300,291,10.0000,10.0000\n20,E,600,582,20.0000,20.0000\n30,E,900,873,30.0000,30.0000\n",
     .trace = {identity, status, speed(10), status, speed(20), status, speed(30), status, restore, status}},
    {.name = "StepNotAMultipleNeverSendsEnd",
     .args = {"-start", "40", "-end", "60", "-step", "15", "-settle", "500ms"},
     .out = header + "40,E,1200,1164,40.0000,40.0000\n55,E,1650,1601,55.0000,55.0000\n",
     .trace = {identity, status, speed(40), status, speed(55), status, restore, status}},
    {.name = "OneFanLeavesTheSecondFansFieldsEmpty",
     .sim = {"-fans", "1"},
     .args = {"-start", "50", "-end", "50", "-settle", "500ms"},
     .out = header + "50,E,1500,,50.0000,\n",
     .trace = {identity, status, speed(50), status, restore, status}},
    {.name = "InvalidFanReadingsLeaveTheRpmFieldsEmpty",
     .sim = {"-invalid", "fan"},
     .args = {"-start", "50", "-end", "50", "-settle", "500ms"},
     .out = header + "50,E,,,50.0000,50.0000\n",
     .trace = {identity, status, speed(50), status, restore, status}},
    {.name = "RejectedStepCommand",
     .sim = {"-reject", "19,speed=20"},
     .args = tenToThirty,
     .out = header + "10,E,300,291,10.0000,10.0000\n",
     .err = "envobench: set global fan speed 20%: " + rejected + "\n",
     .exitStatus = 1,
     .trace = {identity, status, speed(10), status, speed(20, "rejected"), restore}},
    {.name = "StatusTimeOut",
     .sim = {"-drop", "67,after=2"},
     .args = tenToThirty,
     .out = header + "10,E,300,291,10.0000,10.0000\n",
     .err = "envobench: read status at 20%: awaiting PID 68: context deadline exceeded\n",
     .exitStatus = 1,
     .trace = {identity, status, speed(10), status, speed(20), "67 dropped", restore}},
    {.name = "RejectedRestore",
     .sim = {"-reject", "19,speed=0"},
     .args = tenToThirty,
     .out = header + "10,E,300,291,10.0000,10.0000\n20,E,600,582,20.0000,20.0000\n30,E,900,873,30.0000,30.0000\n",
     .err = "envobench: return fans to automatic control: " + rejected + "\n" + fansLeftOut,
     .exitStatus = 1,
     .trace = {identity, status, speed(10), status, speed(20), status, speed(30), status, speed(0, "rejected")},
     .debugSpeeds = {30, 0}},
    {.name = "CardVanishes",
     .sim = {"-vanish-after", "5"},
     .args = tenToThirty,
     .out = header + "10,E,300,291,10.0000,10.0000\n",
     // The restore cannot reach the card any more: it waits out its window.
     .err = fansWaiting + "envobench: read status at 20%: write PID 67: Input/output error\n" + fansGone,
     .otherErr = fansWaiting + vanishedWhileWriting + fansGone,
     .exitStatus = 1,
     // The restore cannot reach the card any more.
     .trace = {identity, status, speed(10), status, speed(20)},
     .debugSpeeds = {20, 0},
     .vanished = true},
    // Back before the reconnect delay ends: the one restore waits for the
    // delay and reaches the card.
    {.name = "CardVanishesAndComesBackWithinTheReconnectDelay",
     .sim = {"-vanish-after", "5", "-vanish-for", "300ms"},
     .args = tenToThirty,
     .out = header + "10,E,300,291,10.0000,10.0000\n",
     .err = "envobench: read status at 20%: write PID 67: Input/output error\n",
     .otherErr = vanishedWhileWriting,
     .mayWait = true,
     .exitStatus = 1,
     .trace = {identity, status, speed(10), status, speed(20), identity, restore}},
    {.name = "InterruptDuringTheSettleWait",
     .args = tenToThirtySlow,
     .signal = SIGINT,
     .out = header + "10,E,300,291,10.0000,10.0000\n",
     .err = "envobench: context canceled\n" + fansHandedBack,
     .exitStatus = 1,
     .trace = {identity, status, speed(10), status, speed(20), restore}},
    {.name = "TerminationDuringTheSettleWait",
     .args = tenToThirtySlow,
     .signal = SIGTERM,
     .out = header + "10,E,300,291,10.0000,10.0000\n",
     .err = "envobench: context canceled\n" + fansHandedBack,
     .exitStatus = 1,
     .trace = {identity, status, speed(10), status, speed(20), restore}},
    {.name = "InterruptDuringTheSettleWaitRestoreRejected",
     .sim = {"-reject", "19,speed=0"},
     .args = tenToThirtySlow,
     .signal = SIGINT,
     .out = header + "10,E,300,291,10.0000,10.0000\n",
     .err = "envobench: context canceled\nrestore automatic fan control: " + rejected + "\n" + fansLeftOut,
     .exitStatus = 1,
     .trace = {identity, status, speed(10), status, speed(20), speed(0, "rejected")},
     .debugSpeeds = {20, 0}},
    // The card acknowledges the hand-back and keeps the fans at the last
    // step: the status after it is read again for 2 s, and the last line
    // says the fans may still be under manual control.
    {.name = "HandBackAcknowledgedAndIgnored",
     .sim = {"-ignore", "19,speed=0"},
     .args = tenToThirty,
     .out = header + "10,E,300,291,10.0000,10.0000\n20,E,600,582,20.0000,20.0000\n30,E,900,873,30.0000,30.0000\n",
     .err = "envobench: return fans to automatic control: not carried out: fan_pwm=[30 30], fan 1 still at 30%\n" +
            fansLeftOut,
     .exitStatus = 1,
     .trace = {identity, status, speed(10), status, speed(20), status, speed(30), status, speed(0, "ignored"), status, status,
               status, status, status},
     .debugSpeeds = {30, 0}},
    // The card acknowledges the 20 % step and does nothing: the sweep ends
    // there as a failed step does, without its row, and hands the fans back.
    {.name = "StepAcknowledgedAndIgnored",
     .sim = {"-ignore", "19,speed=20"},
     .args = tenToThirty,
     .out = header + "10,E,300,291,10.0000,10.0000\n",
     .err = "envobench: set global fan speed 20%: not carried out: fan_pwm=[10 10], wanted fan 1 at 20%\n",
     .exitStatus = 1,
     .trace = {identity, status, speed(10), status, speed(20, "ignored"), status, restore}},
    // The automatic drive is the last step's percentage (60 % at 47.5 °C):
    // the status after the hand-back cannot tell, so it is not read and
    // nothing is claimed, also when the card ignored the hand-back.
    {.name = "AutomaticDriveIsTheLastStep",
     .sim = {"-temperature", "47.5", "-ignore", "19,speed=0"},
     .args = {"-start", "40", "-end", "60", "-step", "10", "-settle", "500ms"},
     .out = header + "40,E,1200,1164,40.0000,40.0000\n50,E,1500,1455,50.0000,50.0000\n"
                     "60,E,1800,1746,60.0000,60.0000\n",
     .trace = {identity, status, speed(40), status, speed(50), status, speed(60), status, speed(0, "ignored")},
     .debugSpeeds = {60, 0}},
    {.name = "NoFanReported",
     .sim = {"-fans", "0"},
     .args = tenToThirty,
     .err = "envobench: controller reports only 0 fan drives\n",
     .exitStatus = 1,
     .trace = {identity, status}},
    // The card refuses every fan command: the fans never left automatic
    // control, so although the hand-back is refused too nothing is claimed.
    {.name = "EveryCommandRejected",
     .sim = {"-reject", "19"},
     .args = tenToThirty,
     .out = header,
     .err = "envobench: set global fan speed 10%: " + rejected + "\nreturn fans to automatic control: " + rejected +
            "\n",
     .exitStatus = 1,
     .trace = {identity, status, speed(10, "rejected"), speed(0, "rejected")}},
};

class FanSweepEndToEnd : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FanSweepEndToEnd, TableErrorAndOneRestore) {
  const SweepCase& c = GetParam();
  std::vector<std::string> sim = {"-fan-lag", "0", "-fan-noise", "0"};
  sim.insert(sim.end(), c.sim.begin(), c.sim.end());
  SimCard card(sim);
  ASSERT_EQ(card.startError(), "");

  std::vector<std::string> args = {"-confirm"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ProcessOptions opts;
  if (c.signal != 0) {
    opts.signal = c.signal;
    opts.signalWhen = heldFor(card.whenRequested(19, {{"speed", "20"}}), 300ms);
  }
  ProcessResult r = card.run("fan-sweep", args, opts);
  ASSERT_EQ(r.failure, "");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signalSent, c.signal != 0);
  EXPECT_EQ(withoutElapsed(r.out), c.out);
  std::string err = r.err;
  if (c.mayWait && err.starts_with(fansWaiting + fansTakenBack)) err.erase(0, (fansWaiting + fansTakenBack).size());
  const auto withDevice = [&card](std::string text) {
    if (const auto at = text.find("[DEVICE]"); at != std::string::npos) text.replace(at, 8, card.device());
    return text;
  };
  if (c.otherErr.empty()) {
    EXPECT_EQ(err, withDevice(c.err));
  } else {
    EXPECT_TRUE(err == withDevice(c.err) || err == withDevice(c.otherErr)) << r.err;
  }
  EXPECT_EQ(r.exitStatus, c.exitStatus);
  EXPECT_EQ(r.termSignal, 0);

  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.trace(), c.trace);
  EXPECT_EQ(card.state().channelDebugSpeed, c.debugSpeeds);
  EXPECT_EQ(card.state().vanished, c.vanished);
}

INSTANTIATE_TEST_SUITE_P(Cards, FanSweepEndToEnd, ::testing::ValuesIn(sweepCases),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

TEST(FanSweepEndToEnd, SettlesAtLeastTheRequestedTimeBeforeEachRow) {
  SimCard card({"-fan-lag", "0", "-fan-noise", "0"});
  ASSERT_EQ(card.startError(), "");
  ProcessResult r = card.run("fan-sweep", {"-confirm", "-start", "10", "-end", "30", "-step", "10", "-settle", "500ms"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // The elapsed column in whole milliseconds. Each printed value is rounded
  // to the millisecond, so the difference of two may come out up to 1 ms
  // short of the time that passed: that is the tolerance.
  static const std::regex elapsedField(R"((?:^|\n)\d+,(\d+)\.(\d{3}),)");
  std::vector<long> elapsedMs;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), elapsedField);
       it != std::sregex_iterator(); ++it) {
    elapsedMs.push_back(std::stol((*it)[1]) * 1000 + std::stol((*it)[2]));
  }
  constexpr long settleMs = 500;
  constexpr long roundingMs = 1;
  ASSERT_EQ(elapsedMs.size(), 3u) << r.out;
  EXPECT_GE(elapsedMs[0], settleMs - roundingMs) << r.out;
  EXPECT_GE(elapsedMs[1] - elapsedMs[0], settleMs - roundingMs) << r.out;
  EXPECT_GE(elapsedMs[2] - elapsedMs[1], settleMs - roundingMs) << r.out;
  ASSERT_EQ(card.stop(), "");
}

TEST(FanSweepEndToEnd, AReaderThatGoesAwayEndsTheSweepWithOneRestore) {
  SimCard card({"-fan-lag", "0", "-fan-noise", "0"});
  ASSERT_EQ(card.startError(), "");
  // head takes the header's first byte and exits; the next row meets a
  // closed pipe.
  const std::string pipeline = "set -o pipefail; '" + testsupport::builtProgram("envobench") + "' fan-sweep -config '" +
                               card.configPath() +
                               "' -confirm -start 10 -end 30 -step 10 -settle 500ms | head -c 1 >/dev/null";
  ProcessOptions opts;
  opts.args = {"-c", pipeline};
  opts.env = card.environment();
  ProcessResult r = testsupport::runProcess("/bin/bash", opts);
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.err, "envobench: write output: Broken pipe\n");
  EXPECT_EQ(r.exitStatus, 1);
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.trace(), (std::vector<std::string>{identity, status, speed(10), status, restore}));
  EXPECT_EQ(card.state().channelDebugSpeed, (std::vector<int>{0, 0}));
}

// The technician at a terminal sees each step and the time left on one line
// of standard error, which is gone before the sweep ends; script(1) gives the
// sweep a pseudo-terminal as its standard error. Through a pipe, as every
// other test here runs it, standard error stays empty and the table is the
// same.
TEST(FanSweepEndToEnd, ShowsItsProgressOnATerminalOnly) {
  SimCard card({"-fan-lag", "0", "-fan-noise", "0"});
  ASSERT_EQ(card.startError(), "");
  const std::string table = (card.dir() / "sweep.csv").string();
  const std::string sweep = "'" + testsupport::builtProgram("envobench") + "' fan-sweep -config '" +
                            card.configPath() + "' -confirm -start 10 -end 30 -step 10 -settle 500ms > '" + table +
                            "'";
  ProcessOptions o;
  o.args = {"-qec", sweep, "/dev/null"};
  const ProcessResult onTerminal = testsupport::runProcess("/usr/bin/script", o);
  ASSERT_EQ(onTerminal.exitStatus, 0) << onTerminal.err << onTerminal.out;
  const std::string& shown = onTerminal.out;
  for (const std::string step : {"step 1 of 3, fans at 10%, about 2s left", "step 2 of 3, fans at 20%, about ",
                                 "step 3 of 3, fans at 30%, about "}) {
    EXPECT_NE(shown.find("\renvobench: fan-sweep " + step), std::string::npos) << step << " in " << shown;
  }
  EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << "erased at the end: " << shown;
  const std::regex everything("(\renvobench: fan-sweep step [1-3] of 3, fans at [1-3]0%, about [0-9]+s left\x1b\\[K"
                              "\r\x1b\\[K)+");
  EXPECT_TRUE(std::regex_match(shown, everything)) << "nothing but the progress, each shown then erased: " << shown;

  const ProcessResult piped = card.run("fan-sweep", {"-confirm", "-start", "10", "-end", "30", "-step", "10",
                                                     "-settle", "500ms"});
  EXPECT_EQ(piped.exitStatus, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  std::ifstream saved(table);
  const std::string onTerminalTable((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(withoutElapsed(onTerminalTable), withoutElapsed(piped.out));
  EXPECT_EQ(testsupport::lines(piped.out).size(), 4u) << piped.out;
  ASSERT_EQ(card.stop(), "");
}

}  // namespace
}  // namespace envobench
