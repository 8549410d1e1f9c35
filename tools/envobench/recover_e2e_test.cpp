// The hand-back that outlives the process, end to end against the simulated
// card: a run killed with SIGKILL leaves its record in the state directory,
// status warns of it, recover sends the owed hand-back (and only once), a
// new test hands an abandoned actuator back first, a record of a running
// process or of another card is left alone, bad records are kept and
// reported, and a hand-back never reaches a second card that took the link.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/handback/process_mark.h"
#include "internal/handback/record.h"
#include "internal/handback/store.h"
#include "testing/program_output.h"
#include "testing/sim_fixture.h"
#include "testing/transcript.h"

namespace envobench {
namespace {

using namespace std::chrono_literals;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::SimCard;
namespace transcript = testsupport::transcript;

const std::vector<std::string> fastFans = {"-fan-lag", "0", "-fan-noise", "0"};

std::vector<std::string> recordFiles(const SimCard& card) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(card.stateDir(), ec)) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The one record of card's state directory, parsed.
handback::Record onlyRecord(const SimCard& card) {
  const auto files = recordFiles(card);
  EXPECT_EQ(files.size(), 1u);
  if (files.size() != 1) return {};
  auto r = handback::parseRecord(readText(std::filesystem::path(card.stateDir()) / files.front()));
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : handback::Record{};
}

// recover -all, which takes no -config, with the card's state directory.
ProcessResult recoverAll(const SimCard& card) {
  ProcessOptions opts;
  opts.env = card.environment();
  opts.args = {"recover", "-all"};
  return testsupport::runProcess(testsupport::builtProgram("envobench"), opts);
}

// Whether envobench's frame trace at path shows an answer of command
// identifier pid received: the exchange is over, and what follows it (a
// settle) is under way.
std::function<bool()> whenAnswerTraced(const std::string& path, int pid) {
  const std::string cmd = "\"cmd\":" + std::to_string(pid) + ",";
  return [path, cmd] {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"dir\":\"received\"") != std::string::npos && line.find(cmd) != std::string::npos) return true;
    }
    return false;
  };
}

// Waits until the card publishes its device at its link again (a card that
// vanished comes back after -vanish-for); false when it stays away.
bool cardBack(const SimCard& card, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::error_code ec;
  while (!std::filesystem::exists(card.device(), ec)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// One phase of an actuator command that SIGKILL cuts into while the card
// may have an actuator under manual control, and so while the record is on
// disk. A killed run has written its record before its first command that
// may change the card; before that (the identity read, the hand-back of an
// earlier run's abandoned records, the status read before the test) a kill
// leaves no record, as it leaves nothing under manual control, so those
// phases are no rows here. A kill after the card took the hand-back (the
// checks that follow it) leaves the card under automatic control, and
// recover then repeats a hand-back the card already took.
struct KillCase {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  // The card's fault options, after fastFans: a delayed answer holds the
  // run in the exchange the kill is meant for; a vanishing card holds it in
  // the hand-back's window.
  std::vector<std::string> sim{};
  // When the run is killed: on this output, on this standard error, once the
  // card logged the onRequestCount-th request onRequest with requestFields,
  // or once the run's frame trace shows the answer onAnswer received.
  std::string onOutput{};
  std::string onError{};
  int onRequest = 0;
  std::map<std::string, std::string> requestFields{};
  int onRequestCount = 1;
  int onAnswer = 0;
  std::string actuator;     // as the warning names it
  std::string recoverLine;  // recover's line
  std::vector<std::string> recoverTrace;  // the requests of status and recover
};

std::ostream& operator<<(std::ostream& os, const KillCase& c) { return os << c.name; }

const std::string heaterRestored = "Restored heater relay to closed=false and returned control to automatic mode.\n";
const std::vector<std::string> heaterRecovered = {transcript::status, transcript::identity, transcript::heaterBack,
                                                  transcript::status};
const std::vector<std::string> fan2Test = {"-channel", "2", "-speed", "60", "-confirm", "-restore-after", "30s"};
const std::string fan2Restored = "Fan 2 returned to automatic control (debug speed 0).\n";
const std::vector<std::string> fan2Recovered = {transcript::status, transcript::identity, "19 ch=1 speed=0 answered"};
const std::string fan1Restored = "Fan 1 returned to automatic control (debug speed 0).\n";
const std::vector<std::string> fan1Recovered = {transcript::status, transcript::identity, transcript::speed(0)};
// Answers held back long enough for the kill to land in their exchange,
// within the configuration's 2 s time limit.
const std::string heldBack = ",by=1500ms";
// The second status read of a run (the first is the one before the test).
const std::string secondStatus = "67,after=1,times=1" + heldBack;
// The card drops off the line once the run's fourth request was answered
// (the status read that ends the test's own checks) and comes back long
// after the run's hand-back started waiting for it.
const std::vector<std::string> goneAfterFourth = {"-vanish-after", "4", "-vanish-for", "10s"};

const std::vector<KillCase> killCases = {
    {.name = "RelayHeaterManualCommandInFlight",
     .command = "relay-temporary",
     .args = transcript::heaterClosedLong,
     .sim = {"-delay", "71,is_manual=true" + heldBack},
     .onRequest = 71,
     .requestFields = {{"is_manual", "true"}},
     .actuator = "the heater relay",
     .recoverLine = heaterRestored,
     .recoverTrace = heaterRecovered},
    {.name = "RelayHeaterSettle",
     .command = "relay-temporary",
     .args = transcript::heaterClosedLong,
     .onAnswer = 72,
     .actuator = "the heater relay",
     .recoverLine = heaterRestored,
     .recoverTrace = heaterRecovered},
    {.name = "RelayHeaterVerification",
     .command = "relay-temporary",
     .args = transcript::heaterClosedLong,
     .sim = {"-delay", secondStatus},
     .onRequest = 67,
     .onRequestCount = 2,
     .actuator = "the heater relay",
     .recoverLine = heaterRestored,
     .recoverTrace = heaterRecovered},
    {.name = "RelayHeaterWait",
     .command = "relay-temporary",
     .args = transcript::heaterClosedLong,
     .onOutput = "verified",
     .actuator = "the heater relay",
     .recoverLine = heaterRestored,
     .recoverTrace = heaterRecovered},
    {.name = "RelayHeaterWindow",
     .command = "relay-temporary",
     .args = transcript::heaterClosed,
     .sim = goneAfterFourth,
     .onError = transcript::waitingLine("the heater relay"),
     .actuator = "the heater relay",
     .recoverLine = heaterRestored,
     .recoverTrace = heaterRecovered},
    {.name = "RelayPowerWait",
     .command = "relay-temporary",
     .args = {"-relay", "power", "-confirm", "-confirm-power-cut", "-restore-after", "30s"},
     .onOutput = "verified",
     .actuator = "the power relay",
     .recoverLine = "Restored power relay to closed=true and returned control to automatic mode.\n",
     .recoverTrace = {transcript::status, transcript::identity, "69 is_manual=false status=true answered",
                      transcript::status}},
    {.name = "FanTemporaryDebugSpeedInFlight",
     .command = "fan-temporary",
     .args = fan2Test,
     .sim = {"-delay", "19,speed=60" + heldBack},
     .onRequest = 19,
     .requestFields = {{"speed", "60"}},
     .actuator = "fan 2",
     .recoverLine = fan2Restored,
     .recoverTrace = fan2Recovered},
    {.name = "FanTemporarySettle",
     .command = "fan-temporary",
     .args = fan2Test,
     .onAnswer = 20,
     .actuator = "fan 2",
     .recoverLine = fan2Restored,
     .recoverTrace = fan2Recovered},
    {.name = "FanTemporaryStatusUnderTestSpeed",
     .command = "fan-temporary",
     .args = fan2Test,
     .sim = {"-delay", secondStatus},
     .onRequest = 67,
     .onRequestCount = 2,
     .actuator = "fan 2",
     .recoverLine = fan2Restored,
     .recoverTrace = fan2Recovered},
    {.name = "FanTemporaryWait",
     .command = "fan-temporary",
     .args = fan2Test,
     .onOutput = "set temporarily",
     .actuator = "fan 2",
     .recoverLine = fan2Restored,
     .recoverTrace = fan2Recovered},
    {.name = "FanTemporaryWindow",
     .command = "fan-temporary",
     .args = {"-channel", "2", "-speed", "60", "-confirm", "-restore-after", "1s"},
     .sim = goneAfterFourth,
     .onError = transcript::waitingLine("fan 2"),
     .actuator = "fan 2",
     .recoverLine = fan2Restored,
     .recoverTrace = fan2Recovered},
    {.name = "FanSweepSecondStep",
     .command = "fan-sweep",
     .args = {"-confirm", "-start", "10", "-end", "20", "-step", "10", "-settle", "500ms"},
     .sim = {"-delay", "19,speed=20" + heldBack},
     .onRequest = 19,
     .requestFields = {{"speed", "20"}},
     .actuator = "fan 1",
     .recoverLine = fan1Restored,
     .recoverTrace = fan1Recovered},
    {.name = "FanSweepSettle",
     .command = "fan-sweep",
     .args = {"-confirm", "-start", "10", "-end", "20", "-step", "10", "-settle", "30s"},
     .onRequest = 19,
     .requestFields = {{"speed", "10"}},
     .actuator = "fan 1",
     .recoverLine = fan1Restored,
     .recoverTrace = fan1Recovered},
    {.name = "FanSweepStepStatusRead",
     .command = "fan-sweep",
     .args = {"-confirm", "-start", "10", "-end", "20", "-step", "10", "-settle", "500ms"},
     .sim = {"-delay", secondStatus},
     .onRequest = 67,
     .onRequestCount = 2,
     .actuator = "fan 1",
     .recoverLine = fan1Restored,
     .recoverTrace = fan1Recovered},
    {.name = "FanSweepHandBackWindow",
     .command = "fan-sweep",
     .args = {"-confirm", "-start", "10", "-end", "10", "-settle", "500ms"},
     .sim = goneAfterFourth,
     .onError = transcript::waitingLine("the fans"),
     .actuator = "fan 1",
     .recoverLine = fan1Restored,
     .recoverTrace = fan1Recovered},
};

class KilledRun : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledRun, LeavesARecordThatStatusWarnsOfAndRecoverHandsBackOnce) {
  const KillCase& c = GetParam();
  std::vector<std::string> sim = fastFans;
  sim.insert(sim.end(), c.sim.begin(), c.sim.end());
  SimCard card(sim);
  ASSERT_EQ(card.startError(), "");
  ProcessOptions kill;
  kill.signal = SIGKILL;
  kill.signalWhenOutput = c.onOutput;
  kill.signalWhenError = c.onError;
  if (c.onRequest != 0) kill.signalWhen = card.whenRequested(c.onRequest, c.requestFields, c.onRequestCount);
  if (c.onAnswer != 0) {
    const std::string trace = (card.dir() / "trace.jsonl").string();
    kill.env = testsupport::environWith({"ENVOBENCH_TRACE=" + trace});
    kill.signalWhen = whenAnswerTraced(trace, c.onAnswer);
  }
  const ProcessResult killed = card.run(c.command, c.args, kill);
  ASSERT_EQ(killed.failure, "");
  ASSERT_EQ(killed.termSignal, SIGKILL) << killed.err;
  const std::size_t before = card.requestsSoFar().size();
  ASSERT_TRUE(cardBack(card)) << "the card did not come back";

  const handback::Record record = onlyRecord(card);
  EXPECT_EQ(record.command, c.command);
  EXPECT_EQ(record.card.name, "RE300-SIM");
  ASSERT_EQ(record.owed.size(), 1u);
  EXPECT_EQ(handback::actuatorName(record.owed.front()), c.actuator);

  const ProcessResult status = card.run("status", {});
  EXPECT_EQ(status.exitStatus, 0);
  EXPECT_TRUE(status.out.starts_with("status: ")) << status.out;
  EXPECT_TRUE(status.err.starts_with("envobench: warning: " + c.actuator + " may still be under manual control, left by " +
                                     c.command + " (PID " + std::to_string(record.process.pid) + ", started "))
      << status.err;
  EXPECT_NE(status.err.find("envobench recover -config " + card.configPath() + " hands it back\n"), std::string::npos)
      << status.err;

  const ProcessResult recover = card.run("recover", {});
  EXPECT_EQ(recover.out, c.recoverLine);
  EXPECT_EQ(recover.err, "");
  EXPECT_EQ(recover.exitStatus, 0);
  EXPECT_TRUE(recordFiles(card).empty());

  const ProcessResult again = card.run("recover", {});
  EXPECT_EQ(again.out, "nothing to hand back\n");
  EXPECT_EQ(again.exitStatus, 0);

  ASSERT_EQ(card.stop(), "");
  const std::vector<std::string> trace = card.trace();
  ASSERT_GE(trace.size(), before);
  EXPECT_EQ(std::vector<std::string>(trace.begin() + static_cast<long>(before), trace.end()), c.recoverTrace);
  EXPECT_EQ(card.relays(), transcript::untouched);
  EXPECT_EQ(card.state().channelDebugSpeed, (std::vector<int>{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Phases, KilledRun, ::testing::ValuesIn(killCases),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

// Kills a fan-temporary run in its wait, leaving fan 2 abandoned.
void abandonFan2(const SimCard& card) {
  ProcessOptions kill;
  kill.signal = SIGKILL;
  kill.signalWhenOutput = "set temporarily";
  const ProcessResult killed =
      card.run("fan-temporary", {"-channel", "2", "-confirm", "-restore-after", "30s"}, kill);
  ASSERT_EQ(killed.termSignal, SIGKILL);
  ASSERT_EQ(recordFiles(card).size(), 1u);
}

TEST(AbandonedRecord, ANewTestHandsTheAbandonedFanBackFirst) {
  SimCard card(fastFans);
  ASSERT_EQ(card.startError(), "");
  abandonFan2(card);
  const std::size_t before = card.requestsSoFar().size();
  const ProcessResult r = card.run("relay-temporary", transcript::heaterClosed);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(r.err.starts_with("envobench: Fan 2 returned to automatic control (debug speed 0), left by "
                                "fan-temporary (PID "))
      << r.err;
  EXPECT_TRUE(recordFiles(card).empty());
  ASSERT_EQ(card.stop(), "");
  const std::vector<std::string> trace = card.trace();
  EXPECT_EQ(std::vector<std::string>(trace.begin() + static_cast<long>(before), trace.end()),
            (std::vector<std::string>{transcript::identity, "19 ch=1 speed=0 answered", transcript::status,
                                      transcript::heaterManual, transcript::status, transcript::heaterBack,
                                      transcript::status}));
  EXPECT_EQ(card.state().channelDebugSpeed, (std::vector<int>{0, 0}));
}

// re300-diag shows the records of the card it reads, read only: the card by
// the identity it tells, else by its link. Records of other cards in the
// same state directory are not shown, even one made over this very link: a
// ticket is of one card, and its lines are read as that card's.
TEST(AbandonedRecord, Re300DiagShowsTheCardsRecordsReadOnly) {
  SimCard card(fastFans);
  ASSERT_EQ(card.startError(), "");
  abandonFan2(card);
  const std::string own = card.stateDir() + "/" + recordFiles(card).front();
  const handback::Record fan2 = onlyRecord(card);
  const auto writeRecord = [&](const std::string& name, handback::CardIdentity identity, handback::OwedHandBack owed,
                               std::string device) {
    handback::Record r = fan2;
    r.card = std::move(identity);
    r.owed = {owed};
    r.link.device = std::move(device);
    if (r.link.device != fan2.link.device) r.link.port = r.link.device;
    const std::string path = card.stateDir() + "/" + name;
    std::ofstream(path) << handback::recordText(r);
    return path;
  };
  // Another card's heater relay, left over this link before the cards were
  // swapped; fan 1 of a card that tells no identity, over this link; the
  // power relay of a card that tells none, at another port.
  writeRecord("card-0badcafe.json", {.uuid = "0badcafe", .name = "OTHER"}, {.kind = handback::ActuatorKind::heater},
              fan2.link.device);
  const std::string noIdentityHere = writeRecord(
      "port-here.json", {}, {.kind = handback::ActuatorKind::fan, .channel = 0}, fan2.link.device);
  writeRecord("port-elsewhere.json", {}, {.kind = handback::ActuatorKind::power, .closed = true},
              (card.dir() / "elsewhere").string());
  // A file that is no record may be this card's: it is shown.
  const std::string broken = card.stateDir() + "/broken.json";
  std::ofstream(broken) << "{";
  std::map<std::string, std::string> before;
  for (const std::string& f : recordFiles(card)) before[f] = readText(std::filesystem::path(card.stateDir()) / f);

  const ProcessResult info = card.runProgram("re300-diag", "info", {});
  std::vector<std::string> shown;
  for (const std::string& line : testsupport::lines(info.out)) {
    // The row's value, a quoted text.
    if (line.starts_with("handback.")) shown.push_back(line.substr(line.find("  \"") + 3));
  }
  ASSERT_EQ(shown.size(), 3u) << info.out;
  EXPECT_TRUE(shown[0].starts_with("unreadable: not JSON: ")) << shown[0];
  EXPECT_TRUE(shown[0].ends_with(" (" + broken + ")\"")) << shown[0];
  EXPECT_TRUE(shown[1].starts_with("abandoned: fan 2 left under manual control by fan-temporary (PID ")) << shown[1];
  EXPECT_TRUE(shown[1].ends_with(" (" + own + ")\"")) << shown[1];
  EXPECT_TRUE(shown[2].starts_with("abandoned: fan 1 left under manual control by fan-temporary (PID ")) << shown[2];
  EXPECT_TRUE(shown[2].ends_with(" (" + noIdentityHere + ")\"")) << shown[2];

  const ProcessResult dump = card.runProgram("re300-diag", "dump", {});
  const auto doc = testsupport::parsedJSON(dump.out);
  const auto& fields = doc.struct_value().fields();
  ASSERT_TRUE(fields.contains("handback_records")) << dump.out.substr(0, 400);
  std::vector<std::string> listed;
  for (const auto& r : fields.at("handback_records").list_value().values()) {
    const auto& f = r.struct_value().fields();
    listed.push_back(f.at("state").string_value() + " " + f.at("file").string_value());
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"unreadable " + broken, "abandoned " + own, "abandoned " + noIdentityHere}));

  for (const auto& [f, text] : before) {
    EXPECT_EQ(readText(std::filesystem::path(card.stateDir()) / f), text) << f << " was changed";
  }
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.state().channelDebugSpeed, (std::vector<int>{0, 50})) << "re300-diag handed nothing back";
}

// recover -all reaches each record's card over the link the record holds,
// never over what the configuration the killed run named says now: that
// file may be gone by the next boot, or name another card, and the
// hand-back is owed to the card the run had under test.
struct ConfigAfterCase {
  std::string name;
  // Changes the configuration card's run named; other is a second card.
  std::function<void(const SimCard& card, const SimCard& other)> change;
};

std::ostream& operator<<(std::ostream& os, const ConfigAfterCase& c) { return os << c.name; }

class RecoverAll : public ::testing::TestWithParam<ConfigAfterCase> {};

TEST_P(RecoverAll, HandsBackOverTheRecordedLinkWhateverTheConfigurationSaysNow) {
  SimCard card(fastFans);
  ASSERT_EQ(card.startError(), "");
  SimCard other({"-uuid", "0badcafe", "-name", "OTHER"});
  ASSERT_EQ(other.startError(), "");
  abandonFan2(card);
  GetParam().change(card, other);
  const ProcessResult r = recoverAll(card);
  EXPECT_EQ(r.out, "Fan 2 returned to automatic control (debug speed 0).\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(recordFiles(card).empty());
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.state().channelDebugSpeed, (std::vector<int>{0, 0}));
  ASSERT_EQ(other.stop(), "");
  EXPECT_EQ(other.trace(), std::vector<std::string>{}) << "the other card was reached";
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, RecoverAll,
    ::testing::Values(
        ConfigAfterCase{"Unchanged", [](const SimCard&, const SimCard&) {}},
        ConfigAfterCase{"Removed",
                        [](const SimCard& card, const SimCard&) { std::filesystem::remove(card.configPath()); }},
        ConfigAfterCase{"NamesAnotherCard",
                        [](const SimCard& card, const SimCard& other) {
                          std::ofstream(card.configPath()) << "re300:\n  mode: serial\n  port: " << other.device()
                                                           << "\n  timeout: 2s\n";
                        }},
        ConfigAfterCase{"NoLongerLoads",
                        [](const SimCard& card, const SimCard&) { std::ofstream(card.configPath()) << "re300: [\n"; }}),
    [](const ::testing::TestParamInfo<ConfigAfterCase>& info) { return info.param.name; });

// Rewrites the one record's process mark.
void markRecord(const SimCard& card, const handback::ProcessMark& mark) {
  const auto files = recordFiles(card);
  ASSERT_EQ(files.size(), 1u);
  const std::filesystem::path path = std::filesystem::path(card.stateDir()) / files.front();
  auto r = handback::parseRecord(readText(path));
  ASSERT_TRUE(r);
  r->process = mark;
  std::ofstream(path) << handback::recordText(*r);
}

TEST(AbandonedRecord, AReusedPidIsNotTheRunThatWroteIt) {
  SimCard card(fastFans);
  ASSERT_EQ(card.startError(), "");
  abandonFan2(card);
  // This test's own PID, now a live process, but not the one that started
  // when the record says.
  handback::ProcessMark reused = handback::selfMark();
  reused.startTicks += 1;
  markRecord(card, reused);
  const ProcessResult r = card.run("recover", {});
  EXPECT_EQ(r.out, "Fan 2 returned to automatic control (debug speed 0).\n");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(recordFiles(card).empty());
}

TEST(AbandonedRecord, ARunningProcesssRecordIsLeftAlone) {
  SimCard card(fastFans);
  ASSERT_EQ(card.startError(), "");
  abandonFan2(card);
  // The record now names this test process, which runs.
  markRecord(card, handback::selfMark());
  const ProcessResult recover = recoverAll(card);
  EXPECT_EQ(recover.out, "nothing to hand back\n");
  EXPECT_EQ(recover.exitStatus, 0);
  const ProcessResult test = card.run("fan-temporary", {"-channel", "2", "-confirm", "-restore-after", "1s"});
  EXPECT_EQ(test.exitStatus, 1);
  EXPECT_NE(test.err.find(" is testing this card: try again once it ends\n"), std::string::npos) << test.err;
  EXPECT_EQ(recordFiles(card).size(), 1u) << "the running process's record was touched";
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.state().channelDebugSpeed, (std::vector<int>{0, 50})) << "nothing was sent to fan 2";
}

struct BadRecordCase {
  std::string name;
  std::string text;
  std::string fault;
};

std::ostream& operator<<(std::ostream& os, const BadRecordCase& c) { return os << c.name; }

class BadRecord : public ::testing::TestWithParam<BadRecordCase> {};

TEST_P(BadRecord, IsReportedAndKept) {
  const BadRecordCase& c = GetParam();
  SimCard card(fastFans);
  ASSERT_EQ(card.startError(), "");
  ASSERT_EQ(::mkdir(card.stateDir().c_str(), 0700), 0);
  // Named as this card's own record would be: a test must not write over it.
  const std::string path = card.stateDir() + "/card-52453330300053494d000001.json";
  std::ofstream(path) << c.text;
  // The line names the file and what is wrong with it (the JSON reader's
  // own words after "not JSON").
  const auto says = [&](const std::string& err, const std::string& prefix) {
    const std::string first = err.substr(0, err.find('\n') + 1);
    return first.starts_with(prefix + "hand-back record " + path + ": " + c.fault) &&
           first.ends_with("; the file is kept\n");
  };

  const ProcessResult status = card.run("status", {});
  EXPECT_EQ(status.exitStatus, 0);
  EXPECT_TRUE(says(status.err, "envobench: warning: ")) << status.err;
  EXPECT_EQ(status.err.find('\n'), status.err.size() - 1) << "one line";
  const ProcessResult recover = recoverAll(card);
  EXPECT_EQ(recover.exitStatus, 1);
  EXPECT_TRUE(says(recover.err, "envobench: ")) << recover.err;
  const ProcessResult test = card.run("fan-temporary", {"-confirm", "-restore-after", "1s"});
  EXPECT_EQ(test.exitStatus, 0) << "a bad record does not keep a test from running";
  EXPECT_TRUE(says(test.err, "envobench: warning: ")) << test.err;
  EXPECT_EQ(readText(path), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Records, BadRecord,
    ::testing::Values(
        BadRecordCase{"NotJson", "{\"format_version\": 1,", "not JSON: "},
        BadRecordCase{"UnknownVersion", "{\"format_version\": 2}\n",
                      "format version 2 is not known (this envobench reads 1)"},
        BadRecordCase{"NoProcess", "{\"format_version\": 1, \"program_version\": \"x\"}\n",
                      "field process.pid: missing"}),
    [](const ::testing::TestParamInfo<BadRecordCase>& info) { return info.param.name; });

TEST(AbandonedRecord, ARecordOfAnotherCardIsKeptAndRecoverSaysSo) {
  SimCard card(fastFans);
  ASSERT_EQ(card.startError(), "");
  abandonFan2(card);
  const std::string file = recordFiles(card).front();
  card.stop();
  // Another card, with another identity, now at the same link.
  SimCard other({"-uuid", "0badcafe", "-name", "OTHER"});
  ASSERT_EQ(other.startError(), "");
  ProcessOptions opts;
  opts.env = card.environment();
  opts.args = {};
  // The record names card's link; the configuration's port is card's, now
  // a link to the other card's device.
  std::filesystem::remove(card.device());
  std::filesystem::create_symlink(other.device(), card.device());
  opts.args = {"recover", "-config", card.configPath()};
  const ProcessResult r = testsupport::runProcess(testsupport::builtProgram("envobench"), opts);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("is of RE300-SIM (uuid 52453330300053494d000001), but " + card.device() +
                       " holds OTHER (uuid 0badcafe); the file is kept"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(recordFiles(card), (std::vector<std::string>{file}));
  ASSERT_EQ(other.stop(), "");
  for (const std::string& t : other.trace()) EXPECT_EQ(t.substr(0, 3), "47 ") << "the other card got " << t;
}

TEST(AbandonedRecord, AStateDirectoryThatCannotBeWrittenIsSaidAndTheTestGoesOn) {
  SimCard card(fastFans);
  ASSERT_EQ(card.startError(), "");
  std::vector<std::string> env = card.environment();
  env.back() = "ENVOBENCH_STATE_DIR=/proc/no-such-dir";
  ProcessOptions opts;
  opts.env = env;
  const ProcessResult r = card.run("fan-temporary", {"-confirm", "-restore-after", "1s"}, opts);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(r.err.starts_with("envobench: warning: cannot keep the hand-back record in /proc/no-such-dir: "))
      << r.err;
  EXPECT_NE(r.err.find("; should this run be killed, nothing will tell that fan 1 was left under manual control\n"),
            std::string::npos);
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.state().channelDebugSpeed, (std::vector<int>{0, 0}));
}

// The tested card drops off the line during the wait and another card takes
// its link: the hand-back reads the second card's identity, sends it
// nothing, and the record of the first stays.
TEST(CardSwapped, TheSecondCardGetsNoHandBack) {
  SimCard first({"-vanish-after", "4"});
  ASSERT_EQ(first.startError(), "");
  SimCard second({"-uuid", "0badcafe", "-name", "SECOND"});
  ASSERT_EQ(second.startError(), "");
  ProcessOptions opts;
  opts.signal = SIGINT;
  // Once the first card is gone, its link is given to the second card; the
  // run is interrupted once the second card was asked who it is.
  opts.signalWhen = [&first, &second, swapped = false]() mutable {
    std::error_code ec;
    if (!swapped && !std::filesystem::exists(std::filesystem::symlink_status(first.device(), ec))) {
      std::filesystem::create_symlink(second.device(), first.device(), ec);
      swapped = true;
    }
    return swapped && !second.requestsSoFar().empty();
  };
  const ProcessResult r = first.run("relay-temporary", transcript::heaterClosed, opts);
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.err.ends_with("envobench: the heater relay of RE300-SIM (uuid 52453330300053494d000001) may still "
                              "be under manual control: run the test again once the card answers, or power-cycle "
                              "the card\n"))
      << r.err;
  EXPECT_EQ(recordFiles(first).size(), 1u) << "the first card's record was not kept";
  ASSERT_EQ(second.stop(), "");
  for (const std::string& t : second.trace()) EXPECT_EQ(t, transcript::identity) << "the second card got " << t;
  EXPECT_EQ(second.relays(), transcript::untouched);
}

// A terminal that goes away during the window leaves nobody to give up:
// the hand-back goes on and reaches the card when it is back, 15 s later.
TEST(HangUpInTheWindow, KeepsTryingUntilTheCardIsBack) {
  SimCard card({"-vanish-after", "4", "-vanish-for", "15s"});
  ASSERT_EQ(card.startError(), "");
  ProcessOptions opts;
  opts.signal = SIGHUP;
  opts.signalWhenError = "envobench: waiting up to 30s";
  opts.timeout = 120s;
  const ProcessResult r = card.run("relay-temporary", transcript::heaterClosed, opts);
  ASSERT_EQ(r.failure, "");
  EXPECT_TRUE(r.signalSent);
  EXPECT_NE(r.err.find(transcript::takenBackLine("the heater relay")), std::string::npos) << r.err;
  // The hang-up takes its effect once the result is reported.
  EXPECT_EQ(r.termSignal, SIGHUP);
  EXPECT_TRUE(recordFiles(card).empty());
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.relays(), transcript::untouched);
}

}  // namespace
}  // namespace envobench
