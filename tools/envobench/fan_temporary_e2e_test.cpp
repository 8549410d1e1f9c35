// fan-temporary end to end against the simulated card: the fan goes back to
// automatic control (debug speed 0) whenever the card may have taken the
// test speed and can still be reached. With no lag and no noise the card's
// fans run at 3000 and 2910 rpm at full drive and 20 % under automatic
// control at its default temperature.
#include <signal.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/sim_fixture.h"
#include "testing/transcript.h"
#include "testing/temporary_run.h"

namespace envobench {
namespace {

namespace transcript = testsupport::transcript;

using testsupport::OnRequest;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::SimCard;

struct FanCase {
  std::string name{};
  std::vector<std::string> sim{};   // fault options, added to the exact fan model
  std::vector<std::string> args{};  // after -config
  int signal = 0;
  std::string signalOnOutput{};
  std::optional<OnRequest> signalOnRequest{};

  std::string out{};
  std::string err{};
  bool errIsPattern = false;
  int exitStatus = 0;  // -1: ended by termSignal
  int termSignal = 0;
  std::vector<std::string> trace{};
  std::vector<int> debugSpeeds{};  // per fan channel, as the card was left
};

std::ostream& operator<<(std::ostream& os, const FanCase& c) { return os << c.name; }

const std::vector<std::string> fan1 = {"-confirm", "-restore-after", "1s"};
const std::vector<std::string> fan1Long = {"-confirm", "-restore-after", "30s"};

const std::string underTest = "status: relay_power=closed relay_heater=open fan_rpm=[1500 1455] fan_pwm=[50 50]\n";
const std::string automatic = "status: relay_power=closed relay_heater=open fan_rpm=[600 582] fan_pwm=[20 20]\n";
const std::string setLine = "Fan 1 set temporarily to 50%; restoring in 1s.\n";
const std::string returned = "Fan 1 returned to automatic control (debug speed 0).\n";
using transcript::identity;
using transcript::interrupted;
const std::string rejected = "RE300 rejected fan debug-speed command";
// The last line when every hand-back attempt failed.
const std::string fanLeftOut = transcript::leftOutLine("fan 1");
const std::string fanWaiting = transcript::waitingLine("fan 1");
const std::string timedOut = "awaiting PID 20: context deadline exceeded";

const std::string fan2At90 = "status: relay_power=closed relay_heater=open fan_rpm=[600 2619] fan_pwm=[20 90]\n";
const std::string fan1At60 = "status: relay_power=closed relay_heater=open fan_rpm=[1800 1746] fan_pwm=[60 60]\n";

using transcript::speed;
const std::string speed50 = transcript::speed(50);
const std::string speed0 = transcript::speed(0);
using transcript::status;
// The status before the test, the test speed, the status under it, the
// hand-back and the status after it.
const std::vector<std::string> fullTrace = {identity, status, speed50, status, speed0, status};

const std::vector<FanCase> fanCases = {
    {.name = "Fan1At50AndBack", .args = fan1, .out = underTest + setLine + returned + automatic,
     .trace = fullTrace, .debugSpeeds = {0, 0}},
    {.name = "Fan2At70AndBack",
     .args = {"-channel", "2", "-speed", "70", "-confirm", "-restore-after", "1s"},
     .out = "status: relay_power=closed relay_heater=open fan_rpm=[600 2037] fan_pwm=[20 70]\n"
            "Fan 2 set temporarily to 70%; restoring in 1s.\n"
            "Fan 2 returned to automatic control (debug speed 0).\n" + automatic,
     .trace = {identity, status, "19 ch=1 speed=70 answered", status, "19 ch=1 speed=0 answered", status},
     .debugSpeeds = {0, 0}},
    // The card acknowledges the hand-back and goes on driving the fan at the
    // test speed: the status after it is read again for 2 s, and the last
    // line says the fan may still be under manual control.
    {.name = "HandBackAcknowledgedAndIgnored",
     .sim = {"-ignore", "19,speed=0"},
     .args = {"-channel", "2", "-speed", "90", "-confirm", "-restore-after", "1s"},
     .out = fan2At90 + "Fan 2 set temporarily to 90%; restoring in 1s.\n"
            "Fan 2 returned to automatic control (debug speed 0).\n" + fan2At90,
     .err = "envobench: fan hand-back not carried out: fan_pwm=[20 90], fan 2 still at 90%\n" +
            transcript::leftOutLine("fan 2"),
     .exitStatus = 1,
     .trace = {identity, status, "19 ch=1 speed=90 answered", status, "19 ch=1 speed=0 ignored", status, status, status,
               status, status},
     .debugSpeeds = {0, 90}},
    // The card acknowledges the test speed and does nothing: the status under
    // it, read again for 2 s, shows the automatic drive; the fan is handed
    // back at once and the test fails.
    {.name = "TestSpeedAcknowledgedAndIgnored",
     .sim = {"-ignore", "19,speed=50"},
     .args = fan1,
     .out = automatic + returned,
     .err = "envobench: fan test speed not carried out: fan_pwm=[20 20], wanted fan 1 at 50%\n",
     .exitStatus = 1,
     .trace = {identity, status, speed(50, "ignored"), status, status, status, status, status, speed0},
     .debugSpeeds = {0, 0}},
    // The automatic drive is the test speed (60 % at 47.5 °C): the status
    // after the hand-back cannot tell, so nothing is claimed, also when the
    // card ignored the hand-back.
    {.name = "AutomaticDriveIsTheTestSpeed",
     .sim = {"-temperature", "47.5", "-ignore", "19,speed=0"},
     .args = {"-speed", "60", "-confirm", "-restore-after", "1s"},
     .out = fan1At60 + "Fan 1 set temporarily to 60%; restoring in 1s.\n" + returned + fan1At60,
     .trace = {identity, status, speed(60), status, speed(0, "ignored"), status},
     .debugSpeeds = {60, 0}},
    // A card with one fan: fan 2 is refused before anything is sent.
    {.name = "FanTheCardDoesNotReport",
     .sim = {"-fans", "1"},
     .args = {"-channel", "2", "-speed", "90", "-confirm", "-restore-after", "1s"},
     .err = "envobench: controller reports only 1 fan drives\n",
     .exitStatus = 1,
     .trace = {identity, status},
     .debugSpeeds = {0, 0}},
    {.name = "DebugSpeedRejected",  // the card changed nothing: no speed 0 follows
     .sim = {"-reject", "19,speed=50"},
     .args = fan1,
     .err = "envobench: " + rejected + "\n",
     .exitStatus = 1,
     .trace = {identity, status, "19 ch=0 speed=50 rejected"},
     .debugSpeeds = {0, 0}},
    {.name = "DebugSpeedNotAnswered",  // the card took it all the same
     .sim = {"-drop", "19,speed=50"},
     .args = fan1,
     .out = returned,
     .err = "envobench: " + timedOut + "\n",
     .exitStatus = 1,
     .trace = {identity, status, "19 ch=0 speed=50 dropped", speed0},
     .debugSpeeds = {0, 0}},
    // The card may have taken the test speed: one hand-back is owed, no
    // more, so a first one refused leaves the fan at the test speed.
    {.name = "DebugSpeedNotAnsweredAndTheRestoreRejected",
     .sim = {"-drop", "19,speed=50", "-reject", "19,speed=0,times=1"},
     .args = fan1,
     .err = "envobench: " + timedOut + "\nreturn fan 1 to automatic control: " + rejected + "\n" + fanLeftOut,
     .exitStatus = 1,
     .trace = {identity, status, "19 ch=0 speed=50 dropped", "19 ch=0 speed=0 rejected"},
     .debugSpeeds = {50, 0}},
    {.name = "FirstStatusNotAnswered",
     .sim = {"-drop", "67,after=1"},
     .args = fan1,
     .out = returned,
     .err = "envobench: awaiting PID 68: context deadline exceeded\n",
     .exitStatus = 1,
     .trace = {identity, status, speed50, "67 dropped", speed0},
     .debugSpeeds = {0, 0}},
    {.name = "FirstStatusAndBothRestoresFail",
     .sim = {"-drop", "67,after=1", "-reject", "19,speed=0"},
     .args = fan1,
     .err = "envobench: awaiting PID 68: context deadline exceeded\n"
            "return fan 1 to automatic control: " + rejected + "\n" + fanLeftOut,
     .exitStatus = 1,
     .trace = {identity, status, speed50, "67 dropped", "19 ch=0 speed=0 rejected", "19 ch=0 speed=0 rejected"},
     .debugSpeeds = {50, 0}},
    {.name = "RestoreRejectedOnce",  // the exit guard's second attempt succeeds
     .sim = {"-reject", "19,speed=0,times=1"},
     .args = fan1,
     .out = underTest + setLine + returned,
     .err = "envobench: return fan 1 to automatic control: " + rejected + "\n",
     .exitStatus = 1,
     .trace = {identity, status, speed50, status, "19 ch=0 speed=0 rejected", speed0},
     .debugSpeeds = {0, 0}},
    {.name = "RestoreAlwaysRejected",
     .sim = {"-reject", "19,speed=0"},
     .args = fan1,
     .out = underTest + setLine,
     .err = "envobench: return fan 1 to automatic control: " + rejected + "\n" + fanLeftOut,
     .exitStatus = 1,
     .trace = {identity, status, speed50, status, "19 ch=0 speed=0 rejected", "19 ch=0 speed=0 rejected"},
     .debugSpeeds = {50, 0}},
    {.name = "RestoreNeverAnswered",  // the card hands back, the answers are lost
     .sim = {"-drop", "19,speed=0"},
     .args = fan1,
     .out = underTest + setLine,
     .err = "envobench: return fan 1 to automatic control: " + timedOut + "\n" + fanLeftOut,
     .exitStatus = 1,
     .trace = {identity, status, speed50, status, "19 ch=0 speed=0 dropped", "19 ch=0 speed=0 dropped"},
     .debugSpeeds = {0, 0}},
    {.name = "FinalStatusNotAnswered",
     .sim = {"-drop", "67,after=2"},
     .args = fan1,
     .out = underTest + setLine + returned,
     .err = "envobench: awaiting PID 68: context deadline exceeded\n",
     .exitStatus = 1,
     .trace = {identity, status, speed50, status, speed0, "67 dropped"},
     .debugSpeeds = {0, 0}},
    {.name = "CardVanishesAfterTheDebugSpeed",
     .sim = {"-drop", "67,after=1", "-vanish-after", "4"},
     .args = fan1,
     .err = "^" + fanWaiting + "envobench: [^\n]+\ncheck the card before handing back fan 1: [^\n]+\n" + fanLeftOut + "$",
     .errIsPattern = true,
     .exitStatus = 1,
     .trace = {identity, status, speed50, "67 dropped"},
     .debugSpeeds = {50, 0}},
    {.name = "SIGINTDuringTheWait",
     .args = fan1Long,
     .signal = SIGINT,
     .signalOnOutput = "restoring in",
     .out = underTest + "Fan 1 set temporarily to 50%; restoring in 30s.\n" + interrupted + returned + automatic,
     .trace = fullTrace,
     .debugSpeeds = {0, 0}},
    {.name = "SIGTERMDuringTheWait",
     .args = fan1Long,
     .signal = SIGTERM,
     .signalOnOutput = "restoring in",
     .out = underTest + "Fan 1 set temporarily to 50%; restoring in 30s.\n" + interrupted + returned + automatic,
     .trace = fullTrace,
     .debugSpeeds = {0, 0}},
    {.name = "SIGINTWhileTheDebugSpeedIsUnderway",
     .sim = {"-delay", "19,speed=50,by=500ms"},
     .args = fan1Long,
     .signal = SIGINT,
     .signalOnRequest = OnRequest{19, {{"speed", "50"}}},
     .out = underTest + "Fan 1 set temporarily to 50%; restoring in 30s.\n" + interrupted + returned + automatic,
     .trace = fullTrace,
     .debugSpeeds = {0, 0}},
    {.name = "SIGTERMWhileTheFanIsHandedBack",
     .sim = {"-delay", "19,speed=0,by=500ms"},
     .args = fan1,
     .signal = SIGTERM,
     .signalOnRequest = OnRequest{19, {{"speed", "0"}}},
     .out = underTest + setLine + returned + automatic,
     .exitStatus = -1,
     .termSignal = SIGTERM,
     .trace = fullTrace,
     .debugSpeeds = {0, 0}},
};

class FanTemporaryEndToEnd : public ::testing::TestWithParam<FanCase> {};

TEST_P(FanTemporaryEndToEnd, HandsTheFanBackAndReportsHowItWasLeft) {
  const FanCase& c = GetParam();
  std::vector<std::string> sim = {"-fan-lag", "0", "-fan-noise", "0"};
  sim.insert(sim.end(), c.sim.begin(), c.sim.end());
  SimCard card(sim);
  ASSERT_EQ(card.startError(), "");
  testsupport::runTemporaryCommand(card, "fan-temporary", c);
  if (HasFatalFailure()) return;
  EXPECT_EQ(card.state().channelDebugSpeed, c.debugSpeeds);
}

INSTANTIATE_TEST_SUITE_P(Faults, FanTemporaryEndToEnd, ::testing::ValuesIn(fanCases),
                         [](const ::testing::TestParamInfo<FanCase>& info) { return info.param.name; });

// A port that cannot be opened: one line, nothing sent, and no hand-back
// attempt (its command could not have reached the card either).
TEST(FanTemporaryEndToEnd, APortThatCannotBeOpenedSendsNothing) {
  SimCard card({"-fan-lag", "0", "-fan-noise", "0"});
  ASSERT_EQ(card.startError(), "");
  ASSERT_EQ(card.stop(), "");  // the device is gone
  ProcessResult r = card.run("fan-temporary", fan1);
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "envobench: read initial status: write PID 67: open serial port " + card.device() +
                       ": No such file or directory\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(card.trace(), std::vector<std::string>{});
}

// A reader of the output that goes away (here head, at once) makes the
// writes fail; the test goes on, the fan is handed back, and then the
// failed output is reported.
TEST(FanTemporaryEndToEnd, AClosedOutputDoesNotKeepTheFanFromBeingHandedBack) {
  SimCard card({"-fan-lag", "0", "-fan-noise", "0"});
  ASSERT_EQ(card.startError(), "");
  ProcessOptions opts;
  opts.args = {"-c", testsupport::builtProgram("envobench") + " fan-temporary -config '" + card.configPath() +
                         "' -confirm -restore-after 1s | head -n 0"};
  opts.env = card.environment();
  ProcessResult r = testsupport::runProcess("/bin/sh", opts);
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "envobench: write output: Broken pipe\n");
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.trace(), fullTrace);
  EXPECT_EQ(card.state().channelDebugSpeed, (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace envobench
