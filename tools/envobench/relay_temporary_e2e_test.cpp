// relay-temporary end to end against the simulated card: whatever goes wrong,
// the relay is handed back to automatic control whenever the card can still
// be reached, and the output says how it was left. The card starts with
// HEATER open and POWER closed, both under automatic control.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/program_output.h"
#include "testing/sim_fixture.h"
#include "testing/transcript.h"
#include "testing/temporary_run.h"

namespace envobench {
namespace {

namespace transcript = testsupport::transcript;

using testsupport::OnRequest;
using testsupport::SimCard;

struct RelayCase {
  std::string name{};
  std::vector<std::string> sim{};   // fault options of the card
  std::vector<std::string> args{};  // after -config
  // A signal, sent once the output shows signalOnOutput or the card has
  // logged signalOnRequest.
  int signal = 0;
  std::string signalOnOutput{};
  std::optional<OnRequest> signalOnRequest{};

  std::string out{};
  std::string err{};            // whole standard error
  bool errIsPattern = false;  // err is a regular expression for it
  int exitStatus = 0;         // -1: ended by termSignal
  int termSignal = 0;
  std::vector<std::string> trace{};   // what the card received
  std::vector<std::string> relays{};  // how the card was left
};

std::ostream& operator<<(std::ostream& os, const RelayCase& c) { return os << c.name; }

using transcript::identity;
using transcript::heaterClosed;
using transcript::heaterClosedLong;
const std::vector<std::string> powerOpen = {"-relay", "power", "-confirm", "-confirm-power-cut", "-restore-after", "1s"};

const std::string heaterVerified = "heater relay temporary closed=true verified; restoring in 1s.\n";
const std::string heaterRestored = "Restored heater relay to closed=false and returned control to automatic mode.\n";
using transcript::interrupted;
const std::string timedOut = "awaiting PID 72: context deadline exceeded";
const std::string heaterRejected = "RE300 rejected HEATER relay command";
// The last line when every hand-back attempt failed.
const std::string heaterLeftOut = transcript::leftOutLine("the heater relay");
const std::string heaterWaiting = transcript::waitingLine("the heater relay");

using transcript::heaterBack;
using transcript::heaterManual;
using transcript::status;
using transcript::untouched;

// The run that the card answers throughout, as every case without a fault
// sees it.
const std::vector<std::string> fullTrace = {identity, status, heaterManual, status, heaterBack, status};

const std::vector<RelayCase> relayCases = {
    {.name = "HeaterClosedAndBack",
     .args = heaterClosed,
     .out = heaterVerified + heaterRestored,
     .trace = fullTrace,
     .relays = untouched},
    {.name = "PowerOpenedAndBack",
     .args = powerOpen,
     .out = "power relay temporary closed=false verified; restoring in 1s.\n"
            "Restored power relay to closed=true and returned control to automatic mode.\n",
     .trace = {identity, status, "69 is_manual=true status=false answered", status, "69 is_manual=false status=true answered",
               status},
     .relays = untouched},
    {.name = "PowerHeldInTheStateItHad",  // still taken under manual control and handed back
     .args = {"-relay", "power", "-closed", "-confirm", "-restore-after", "1s"},
     .out = "power relay temporary closed=true verified; restoring in 1s.\n"
            "Restored power relay to closed=true and returned control to automatic mode.\n",
     .trace = {identity, status, "69 is_manual=true status=true answered", status, "69 is_manual=false status=true answered",
               status},
     .relays = untouched},
    {.name = "InitialStatusNotAnswered",
     .sim = {"-drop", "67"},
     .args = heaterClosed,
     .err = "envobench: read initial status: awaiting PID 68: context deadline exceeded\n",
     .exitStatus = 1,
     .trace = {identity, "67 dropped"},
     .relays = untouched},
    {.name = "PowerOnACardWithOneRelay",
     .sim = {"-relays", "1"},
     .args = powerOpen,
     .err = "envobench: controller reports only 1 relay states\n",
     .exitStatus = 1,
     .trace = {identity, status},
     .relays = untouched},
    {.name = "ManualCommandRejected",
     .sim = {"-reject", "71,is_manual=true"},
     .args = heaterClosed,
     .out = heaterRestored,
     .err = "envobench: " + heaterRejected + "\n",
     .exitStatus = 1,
     .trace = {identity, status, "71 is_manual=true status=true rejected", heaterBack},
     .relays = untouched},
    // The card refuses every HEATER command: the relay never left automatic
    // control, so although the hand-back is refused too nothing is claimed.
    {.name = "EveryCommandRejected",
     .sim = {"-reject", "71"},
     .args = heaterClosed,
     .err = "envobench: " + heaterRejected + "\nrestore heater relay: " + heaterRejected + "\n",
     .exitStatus = 1,
     .trace = {identity, status, "71 is_manual=true status=true rejected", "71 is_manual=false status=false rejected"},
     .relays = untouched},
    {.name = "ManualCommandNotAnswered",  // the card acts on it all the same
     .sim = {"-drop", "71,is_manual=true"},
     .args = heaterClosed,
     .out = heaterRestored,
     .err = "envobench: " + timedOut + "\n",
     .exitStatus = 1,
     .trace = {identity, status, "71 is_manual=true status=true dropped", heaterBack},
     .relays = untouched},
    // The card may have taken the manual command: one hand-back is owed, no
    // more, so a first one refused leaves the relay as it is.
    {.name = "ManualCommandNotAnsweredAndTheRestoreRejected",
     .sim = {"-drop", "71,is_manual=true", "-reject", "71,is_manual=false,times=1"},
     .args = heaterClosed,
     .err = "envobench: " + timedOut + "\nrestore heater relay: " + heaterRejected + "\n" + heaterLeftOut,
     .exitStatus = 1,
     .trace = {identity, status, "71 is_manual=true status=true dropped", "71 is_manual=false status=false rejected"},
     .relays = {"HEATER manual closed", "POWER automatic closed"}},
    {.name = "VerificationMismatch",  // the card acknowledges and does nothing
     .sim = {"-ignore", "71,is_manual=true"},
     .args = heaterClosed,
     .out = heaterRestored,
     .err = "envobench: relay verification failed: states=[0 1], wanted channel 1 closed=true\n",
     .exitStatus = 1,
     .trace = {identity, status, "71 is_manual=true status=true ignored", status, heaterBack},
     .relays = untouched},
    {.name = "VerificationReadFails",
     .sim = {"-drop", "67,after=1"},
     .args = heaterClosed,
     .out = heaterRestored,
     .err = "envobench: verify relay: awaiting PID 68: context deadline exceeded\n",
     .exitStatus = 1,
     .trace = {identity, status, heaterManual, "67 dropped", heaterBack},
     .relays = untouched},
    {.name = "VerificationAndBothRestoresFail",
     .sim = {"-misreport-relay", "heater", "-reject", "71,is_manual=false"},
     .args = heaterClosed,
     // The card reports HEATER closed while it is open, so the relay is to go
     // back closed, and reads open once it is held closed.
     .err = "envobench: relay verification failed: states=[0 1], wanted channel 1 closed=true\n"
            "restore heater relay: " + heaterRejected + "\n" + heaterLeftOut,
     .exitStatus = 1,
     .trace = {identity, status, heaterManual, status, "71 is_manual=false status=true rejected",
               "71 is_manual=false status=true rejected"},
     .relays = {"HEATER manual closed", "POWER automatic closed"}},
    {.name = "RestoreRejectedOnce",  // the exit guard's second attempt succeeds
     .sim = {"-reject", "71,is_manual=false,times=1"},
     .args = heaterClosed,
     .out = heaterVerified + heaterRestored,
     .err = "envobench: restore heater relay: " + heaterRejected + "\n",
     .exitStatus = 1,
     .trace = {identity, status, heaterManual, status, "71 is_manual=false status=false rejected", heaterBack},
     .relays = untouched},
    // The card acknowledges the hand-back and does nothing: the final check
    // fails, and the last line says the relay may still be under manual
    // control.
    {.name = "HandBackAcknowledgedAndIgnored",
     .sim = {"-ignore", "71,is_manual=false"},
     .args = heaterClosed,
     .out = heaterVerified + heaterRestored,
     .err = "envobench: relay verification failed: states=[1 1], wanted channel 1 closed=false\n" + heaterLeftOut,
     .exitStatus = 1,
     .trace = {identity, status, heaterManual, status, "71 is_manual=false status=false ignored", status},
     .relays = {"HEATER manual closed", "POWER automatic closed"}},
    {.name = "RestoreAlwaysRejected",
     .sim = {"-reject", "71,is_manual=false"},
     .args = heaterClosed,
     .out = heaterVerified,
     .err = "envobench: restore heater relay: " + heaterRejected + "\n" + heaterLeftOut,
     .exitStatus = 1,
     .trace = {identity, status, heaterManual, status, "71 is_manual=false status=false rejected",
               "71 is_manual=false status=false rejected"},
     .relays = {"HEATER manual closed", "POWER automatic closed"}},
    {.name = "RestoreNeverAnswered",  // the card hands back, the answers are lost
     .sim = {"-drop", "71,is_manual=false"},
     .args = heaterClosed,
     .out = heaterVerified,
     .err = "envobench: restore heater relay: " + timedOut + "\n" + heaterLeftOut,
     .exitStatus = 1,
     .trace = {identity, status, heaterManual, status, "71 is_manual=false status=false dropped",
               "71 is_manual=false status=false dropped"},
     .relays = untouched},
    {.name = "CardVanishesAfterTheManualCommand",
     .sim = {"-drop", "67,after=1", "-vanish-after", "4"},
     .args = heaterClosed,
     .err = "^" + heaterWaiting + "envobench: verify relay: [^\n]+\ncheck the card before handing back the heater relay: [^\n]+\n" + heaterLeftOut + "$",
     .errIsPattern = true,
     .exitStatus = 1,
     .trace = {identity, status, heaterManual, "67 dropped"},
     .relays = {"HEATER manual closed", "POWER automatic closed"}},
    // Sent: the status read and the manual command; the line then stops
    // taking bytes for good. Every write waits at most the client's time
    // limit, both hand-back attempts are made (each after the reconnect
    // delay) and fail the same way; the card stays under manual control.
    {.name = "DeviceStopsTakingBytes",
     .sim = {"-stall-after", "3"},
     .args = heaterClosed,
     .err = "envobench: verify relay: write PID 67: write timed out\n"
            "check the card before handing back the heater relay: write PID 47: write timed out\n" + heaterLeftOut,
     .exitStatus = 1,
     .trace = {identity, status, heaterManual},
     .relays = {"HEATER manual closed", "POWER automatic closed"}},
    // The card goes away while the relay is held and is back before the
    // reconnect delay ends: the hand-back waits for the delay and reaches it.
    {.name = "CardVanishesAndComesBackWithinTheReconnectDelay",
     .sim = {"-drop", "67,after=1", "-vanish-after", "4", "-vanish-for", "300ms"},
     .args = heaterClosed,
     .out = heaterRestored,
     // The hand-back may meet the card still away, wait for it, and say
    // when the card took it.
     .err = "^(" + heaterWaiting + transcript::takenBackLine("the heater relay") + ")?envobench: verify relay: [^\n]+\n$",
     .errIsPattern = true,
     .exitStatus = 1,
     .trace = {identity, status, heaterManual, "67 dropped", identity, heaterBack},
     .relays = untouched},
    // An answer to request 1 left on the line by an earlier run (one that
    // reports no relays) is dropped when the port opens, not taken for the
    // answer to this run's first request.
    {.name = "StaleAnswerWaitingOnTheLine",
     .sim = {"-stale-answer"},
     .args = heaterClosed,
     .out = heaterVerified + heaterRestored,
     .trace = fullTrace,
     .relays = untouched},
    {.name = "SIGINTDuringTheWait",
     .args = heaterClosedLong,
     .signal = SIGINT,
     .signalOnOutput = "verified; restoring in",
     .out = "heater relay temporary closed=true verified; restoring in 30s.\n" + interrupted + heaterRestored,
     .trace = fullTrace,
     .relays = untouched},
    {.name = "SIGTERMDuringTheWait",
     .args = heaterClosedLong,
     .signal = SIGTERM,
     .signalOnOutput = "verified; restoring in",
     .out = "heater relay temporary closed=true verified; restoring in 30s.\n" + interrupted + heaterRestored,
     .trace = fullTrace,
     .relays = untouched},
    // A signal outside the wait does not leave the relay under manual
    // control: before the wait it cuts the wait short as soon as the wait
    // begins; during the hand-back it ends the process only after the
    // hand-back and its verification.
    {.name = "SIGTERMWhileTheManualCommandIsUnderway",
     .sim = {"-delay", "71,is_manual=true,by=500ms"},
     .args = heaterClosedLong,
     .signal = SIGTERM,
     .signalOnRequest = OnRequest{71, {{"is_manual", "true"}}},
     .out = "heater relay temporary closed=true verified; restoring in 30s.\n" + interrupted + heaterRestored,
     .trace = fullTrace,
     .relays = untouched},
    {.name = "SIGINTWhileTheRelayIsHandedBack",
     .sim = {"-delay", "71,is_manual=false,by=500ms"},
     .args = heaterClosed,
     .signal = SIGINT,
     .signalOnRequest = OnRequest{71, {{"is_manual", "false"}}},
     .out = heaterVerified + heaterRestored,
     .exitStatus = -1,
     .termSignal = SIGINT,
     .trace = fullTrace,
     .relays = untouched},
    {.name = "SIGTERMWhileTheHandBackFails",  // the failure is reported before the signal ends the process
     .sim = {"-reject", "71,is_manual=false", "-delay", "71,is_manual=false,by=500ms"},
     .args = heaterClosed,
     .signal = SIGTERM,
     .signalOnRequest = OnRequest{71, {{"is_manual", "false"}}},
     .out = heaterVerified,
     .err = "envobench: restore heater relay: " + heaterRejected + "\n" + heaterLeftOut,
     .exitStatus = -1,
     .termSignal = SIGTERM,
     .trace = {identity, status, heaterManual, status, "71 is_manual=false status=false rejected",
               "71 is_manual=false status=false rejected"},
     .relays = {"HEATER manual closed", "POWER automatic closed"}},
};

class RelayTemporaryEndToEnd : public ::testing::TestWithParam<RelayCase> {};

TEST_P(RelayTemporaryEndToEnd, HandsTheRelayBackAndReportsHowItWasLeft) {
  const RelayCase& c = GetParam();
  SimCard card(c.sim);
  ASSERT_EQ(card.startError(), "");
  testsupport::runTemporaryCommand(card, "relay-temporary", c);
  if (HasFatalFailure()) return;
  EXPECT_EQ(card.relays(), c.relays);
}

INSTANTIATE_TEST_SUITE_P(Faults, RelayTemporaryEndToEnd, ::testing::ValuesIn(relayCases),
                         [](const ::testing::TestParamInfo<RelayCase>& info) { return info.param.name; });

// relay-temporary on card with ENVOBENCH_TRACE set: the run, the trace's
// path and its last record.
struct TracedRun {
  testsupport::ProcessResult result;
  std::string tracePath;
  std::string last;
};

TracedRun runTraced(SimCard& card) {
  TracedRun t;
  t.tracePath = (card.dir() / "trace.jsonl").string();
  testsupport::ProcessOptions o;
  o.env = testsupport::environWith({"ENVOBENCH_TRACE=" + t.tracePath});
  t.result = card.run("relay-temporary", heaterClosed, o);
  std::ifstream in(t.tracePath);
  for (std::string line; std::getline(in, line);) t.last = line;
  return t;
}

// A support engineer reads a failed test from its trace alone: the last
// record names the command, the error as reported (every line, without the
// prefix), the exit status and how long it ran, and re300-diag trace prints
// it.
TEST(RelayTemporaryTrace, EndsWithTheOutcomeOfAFailedTest) {
  SimCard card({"-reject", "71,is_manual=false"});
  ASSERT_EQ(card.startError(), "");
  const TracedRun traced = runTraced(card);
  const testsupport::ProcessResult& r = traced.result;
  const std::string& tracePath = traced.tracePath;
  const std::string& last = traced.last;
  ASSERT_EQ(r.exitStatus, 1) << r.err;
  ASSERT_EQ(card.stop(), "");
  std::string reported;
  for (const std::string& line : testsupport::lines(r.err)) {
    ASSERT_TRUE(line.starts_with("envobench: ")) << r.err;
    reported += (reported.empty() ? "" : "\n") + line.substr(11);
  }
  ASSERT_NE(reported.find(heaterRejected), std::string::npos) << r.err;

  const auto v = testsupport::parsedJSON(last);
  const auto& f = v.struct_value().fields();
  EXPECT_EQ(f.at("event").string_value(), "outcome") << last;
  EXPECT_EQ(f.at("command").string_value(), "relay-temporary");
  EXPECT_EQ(f.at("result").string_value(), "failure");
  EXPECT_EQ(f.at("error").string_value(), reported);
  EXPECT_EQ(f.at("exit_status").number_value(), 1);
  EXPECT_TRUE(f.at("duration").string_value().ends_with("s")) << last;

  testsupport::ProcessOptions read;
  read.args = {"trace", tracePath};
  const testsupport::ProcessResult decoded = testsupport::runProcess(testsupport::builtProgram("re300-diag"), read);
  ASSERT_EQ(decoded.exitStatus, 0) << decoded.err;
  const std::vector<std::string> shown = testsupport::lines(decoded.out);
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.back().find(" outcome  relay-temporary: failure, exit status 1, after "), std::string::npos)
      << shown.back();
  EXPECT_NE(shown.back().find(heaterRejected), std::string::npos) << shown.back();
}

// A command that succeeds says so as its trace's last record.
TEST(RelayTemporaryTrace, EndsWithTheSuccessOfAPassedTest) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  const TracedRun traced = runTraced(card);
  const std::string& last = traced.last;
  ASSERT_EQ(traced.result.exitStatus, 0) << traced.result.err;
  ASSERT_EQ(card.stop(), "");
  const auto v = testsupport::parsedJSON(last);
  const auto& f = v.struct_value().fields();
  EXPECT_EQ(f.at("event").string_value(), "outcome") << last;
  EXPECT_EQ(f.at("result").string_value(), "success");
  EXPECT_FALSE(f.contains("error")) << last;
  EXPECT_EQ(f.at("exit_status").number_value(), 0);
}

}  // namespace
}  // namespace envobench
