// commission end to end against the simulated card: unattended runs of a
// healthy card and of faulty ones (exactly the right steps fail and every
// hand-back still reaches the card), an interrupt in each actuator step,
// a card gone in the middle, bad input refused before anything is sent, and
// attended runs whose prompts a test answers through a pseudo-terminal,
// changing the card's inputs on cue through its control FIFO. The short
// -hold and -settle keep each run to a few seconds.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/run_process.h"
#include "testing/sim_fixture.h"
#include "testing/temp_dir.h"

namespace envobench {
namespace {

using namespace std::chrono_literals;
using testsupport::SimCard;

const std::vector<std::string> quick = {"-confirm", "-hold", "1s", "-settle", "500ms"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each step's verdict from the "[k/n] step: verdict: figures" lines.
std::map<std::string, std::string> verdictsOf(const std::string& out) {
  std::map<std::string, std::string> v;
  static const std::regex line(R"(\[\d+/\d+\] ([a-z0-9-]+): (passed|failed|skipped|not checked|not run)(: .*)?)");
  std::smatch m;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
    v[(*it)[1]] = (*it)[2];
  }
  return v;
}

const std::map<std::string, std::string> healthyUnattended = {
    {"card", "passed"},       {"heater", "passed"},      {"power", "skipped"},     {"fan1", "passed"},
    {"fan2", "passed"},       {"fan-curve", "passed"},   {"door", "not checked"},  {"glass", "not checked"},
    {"rain", "not checked"},  {"external", "not checked"}, {"light", "not checked"}, {"probe", "passed"},
    {"final", "passed"},
};

std::map<std::string, std::string> healthyExcept(std::map<std::string, std::string> changes) {
  std::map<std::string, std::string> v = healthyUnattended;
  for (const auto& [k, x] : changes) v[k] = x;
  return v;
}

// The verdicts of a run with -only: these steps as given, every other one
// skipped.
std::map<std::string, std::string> onlyThese(const std::map<std::string, std::string>& these) {
  std::map<std::string, std::string> v;
  for (const auto& [step, _] : healthyUnattended) v[step] = "skipped";
  for (const auto& [step, verdict] : these) v[step] = verdict;
  return v;
}

long countOf(const std::vector<std::string>& trace, const std::string& prefix) {
  return std::count_if(trace.begin(), trace.end(), [&](const std::string& t) { return t.starts_with(prefix); });
}

const std::string heaterManual = "71 is_manual=true status=true";
const std::string heaterBack = "71 is_manual=false status=false";
const std::string fan1Test = "19 ch=0 speed=90";
const std::string fan1Back = "19 ch=0 speed=0";
const std::string fan2Test = "19 ch=1 speed=90";
const std::string fan2Back = "19 ch=1 speed=0";

// The one report the run left in dir; empty when there is none.
std::filesystem::path reportPathIn(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".json") return e.path();
  }
  return {};
}

// The report in dir, parsed, after it was validated against the schema in
// docs/ by python3-jsonschema (its errors in the test's failure).
nlohmann::json reportIn(const std::filesystem::path& dir) {
  const std::filesystem::path report = reportPathIn(dir);
  if (report.empty()) return nullptr;
  testsupport::ProcessOptions check;
  check.args = {"-c",
                "import json, sys, jsonschema\n"
                "schema = json.load(open(sys.argv[1]))\n"
                "jsonschema.Draft202012Validator.check_schema(schema)\n"
                "jsonschema.Draft202012Validator(schema).validate(json.load(open(sys.argv[2])))\n",
                std::string(ENVOBENCH_SOURCE_DIR) + "/docs/commission-report.schema.json", report.string()};
  const auto r = testsupport::runProcess("/usr/bin/python3", check);
  EXPECT_EQ(r.exitStatus, 0) << "the report does not match its schema: " << r.err << r.failure;
  return nlohmann::json::parse(std::ifstream(report));
}

struct UnattendedCase {
  std::string name;
  std::vector<std::string> sim;
  std::vector<std::string> args;
  std::map<std::string, std::string> verdicts;
  int exitStatus;
  std::string closing;
  std::vector<std::pair<std::string, long>> sent;  // request prefix, how many times
  std::string err;  // a text standard error holds
};

std::ostream& operator<<(std::ostream& os, const UnattendedCase& c) { return os << c.name; }

class CommissionUnattendedTest : public ::testing::TestWithParam<UnattendedCase> {};

TEST_P(CommissionUnattendedTest, RunsEveryStepAndHandsEachActuatorBack) {
  const UnattendedCase& c = GetParam();
  SimCard card(c.sim);
  ASSERT_EQ(card.startError(), "");
  testsupport::TempDir reports;
  const auto r = card.run("commission", with(with(quick, {"-unattended", "-report", reports.path().string()}), c.args));
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out << r.err;
  EXPECT_EQ(verdictsOf(r.out), c.verdicts) << r.out;
  EXPECT_NE(r.out.find(c.closing + "\nreport: " + reports.path().string() + "/commission-totem-"), std::string::npos)
      << r.out;
  if (!c.err.empty()) {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  for (const auto& [prefix, times] : c.sent) EXPECT_EQ(countOf(card.trace(), prefix), times) << prefix;
  // Whatever failed, the card's fans are back under automatic control.
  EXPECT_EQ(card.state().channelDebugSpeed, (std::vector<int>{0, 0}));
  const nlohmann::json doc = reportIn(reports.path());
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["exit_status"], c.exitStatus);
  EXPECT_EQ(doc["steps"].size(), c.verdicts.size());
}

const std::vector<std::pair<std::string, long>> everyHandBack = {
    {heaterManual, 1}, {heaterBack, 1}, {fan1Test, 2}, {fan2Test, 1}, {fan2Back, 1}, {fan1Back, 2}};

INSTANTIATE_TEST_SUITE_P(
    Cards, CommissionUnattendedTest,
    ::testing::Values(
        UnattendedCase{"Healthy", {}, {}, healthyUnattended, 0,
                       "commission: 7 of 13 steps passed, 1 skipped, 5 not checked", everyHandBack, ""},
        UnattendedCase{"DeadFans", {"-fan-max-rpm", "0"}, {},
                       healthyExcept({{"fan1", "failed"}, {"fan2", "failed"}, {"fan-curve", "failed"}}), 1,
                       "commission: 4 of 13 steps passed, 3 failed, 1 skipped, 5 not checked", everyHandBack, ""},
        // The heater may be left manual: each later actuator step first hands
        // it back, as every actuator command hands back what a run left, and
        // fails without driving its fans when that fails too.
        UnattendedCase{"HeaterIgnoresItsHandBack", {"-ignore", "71,is_manual=false"}, {},
                       healthyExcept({{"heater", "failed"}, {"fan1", "failed"}, {"fan2", "failed"},
                                      {"fan-curve", "failed"}, {"final", "failed"}}),
                       1, "commission: 2 of 13 steps passed, 5 failed, 1 skipped, 5 not checked",
                       {{heaterManual, 1}, {"19", 0}}, "the heater relay may still be under manual control"},
        UnattendedCase{"FlaggedSensorAndUnconvertedProbe", {"-invalid", "humidity", "-ds18b20", "85"}, {},
                       healthyExcept({{"card", "failed"}, {"probe", "failed"}}), 1,
                       "commission: 5 of 13 steps passed, 2 failed, 1 skipped, 5 not checked", everyHandBack, ""},
        UnattendedCase{"FansFlaggedNotValid", {"-invalid", "fans"}, {"-only", "card,fan2"},
                       onlyThese({{"card", "failed"}, {"fan2", "failed"}}), 1,
                       "commission: 0 of 13 steps passed, 2 failed, 11 skipped",
                       {{fan2Test, 1}, {fan2Back, 1}}, ""},
        // The card drops off the line at its first status read: nothing after
        // the step that met it is run, and nothing is sent to change it.
        UnattendedCase{"CardGone", {"-vanish-on", "67"}, {"-only", "card,heater,probe"},
                       onlyThese({{"card", "failed"}, {"heater", "not run"}, {"probe", "not run"}}), 1,
                       "commission: 0 of 13 steps passed, 1 failed, 10 skipped, 2 not run", {{"71", 0}},
                       "the card stopped answering"},
        // The card drops off the line with fan 1's test speed unanswered and
        // comes back a second later: the step fails, the fan is handed back
        // once the card answers again, and the run goes on.
        UnattendedCase{"CardGoneInAFanTestAndBack", {"-vanish-on", "19,ch=0,speed=90", "-vanish-for", "1s"},
                       {"-only", "card,fan1,fan2,probe"},
                       onlyThese({{"card", "passed"}, {"fan1", "failed"}, {"fan2", "passed"}, {"probe", "passed"}}),
                       1, "commission: 3 of 13 steps passed, 1 failed, 9 skipped", {{fan1Back, 1}, {fan2Back, 1}},
                       "the card took back fan 1"},
        // The same card gone for good: the hand-back waits out its window,
        // the steps after it are not run and the fan is said to be left
        // manual.
        UnattendedCase{"CardGoneInAFanTestForGood", {"-vanish-on", "19,ch=0,speed=90"},
                       {"-only", "card,fan1,fan2,probe"},
                       onlyThese({{"card", "passed"}, {"fan1", "failed"}, {"fan2", "not run"}, {"probe", "not run"}}),
                       1, "commission: 1 of 13 steps passed, 1 failed, 9 skipped, 2 not run",
                       {{fan1Back, 0}, {"19 ch=1", 0}}, "fan 1 may still be under manual control"}),
    [](const ::testing::TestParamInfo<UnattendedCase>& i) { return i.param.name; });

struct InterruptCase {
  std::string name;
  std::string step;
  std::vector<std::string> extra;
  int cmd;
  std::map<std::string, std::string> when;  // the test's command logged: the signal lands in the hold
  std::string handBack;
};

std::ostream& operator<<(std::ostream& os, const InterruptCase& c) { return os << c.name; }

class CommissionInterruptTest : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(CommissionInterruptTest, TheStepHandsBackAndTheRestIsNotRun) {
  const InterruptCase& c = GetParam();
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  testsupport::TempDir reports;
  testsupport::ProcessOptions opts;
  opts.signal = SIGINT;
  opts.signalWhen = card.whenRequested(c.cmd, c.when);
  const auto r = card.run(
      "commission", with(with(quick, {"-report", reports.path().string(), "-only", c.step + ",probe"}), c.extra), opts);
  ASSERT_EQ(card.stop(), "");
  ASSERT_TRUE(r.signalSent);
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  const auto v = verdictsOf(r.out);
  ASSERT_TRUE(v.contains(c.step) && v.contains("probe")) << r.out << r.err;
  EXPECT_EQ(v.at(c.step), "failed") << r.out;
  EXPECT_EQ(v.at("probe"), "not run") << r.out;
  EXPECT_EQ(v.at("fan-curve" == c.step ? "card" : "fan-curve"), "skipped") << r.out;
  EXPECT_NE(r.out.find("commission: 0 of 13 steps passed, 1 failed, 11 skipped, 1 not run (interrupted)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(countOf(card.trace(), c.handBack), 1) << c.handBack;
  EXPECT_EQ(card.relays(), (std::vector<std::string>{"HEATER automatic open", "POWER automatic closed"}));
  EXPECT_EQ(card.state().channelDebugSpeed, (std::vector<int>{0, 0}));
  const nlohmann::json doc = reportIn(reports.path());
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["interrupted"], true);
  ASSERT_EQ(doc["steps"].size(), 13u);
  EXPECT_EQ(doc["steps"][11]["name"], "probe");
  EXPECT_EQ(doc["steps"][11]["verdict"], "not_run");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CommissionInterruptTest,
    ::testing::Values(InterruptCase{"Heater", "heater", {}, 71, {{"is_manual", "true"}}, heaterBack},
                      InterruptCase{"Power", "power", {"-confirm-power-cut"}, 69, {{"is_manual", "true"}},
                                    "69 is_manual=false status=true"},
                      InterruptCase{"Fan1", "fan1", {}, 19, {{"speed", "90"}}, fan1Back},
                      InterruptCase{"Fan2", "fan2", {}, 19, {{"speed", "90"}}, fan2Back},
                      InterruptCase{"FanCurve", "fan-curve", {}, 19, {{"speed", "30"}}, fan1Back}),
    [](const ::testing::TestParamInfo<InterruptCase>& i) { return i.param.name; });

TEST(CommissionInputTest, BadStepsAndAnUnwritableReportAreRefusedBeforeAnythingIsSent) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-confirm", "-only", "fan1,fan3"},
       "envobench: unknown step \"fan3\" (steps: card, heater, power, fan1, fan2, fan-curve, door, glass, rain, "
       "external, light, probe, final)\n"},
      {{"-confirm", "-skip", "door,"}, "envobench: unknown step \"\" (steps: card,"},
      {{"-confirm", "-only", "card", "-skip", "door"}, "envobench: -only and -skip exclude each other\n"},
      {{"-only", "card"}, "envobench: -confirm is required\n"},
      {{"-confirm", "-report", "/nonexistent/reports"}, "envobench: -report /nonexistent/reports: cannot write there: "},
  };
  for (const auto& c : cases) {
    SimCard card;
    ASSERT_EQ(card.startError(), "");
    const auto r = card.run("commission", c.args);
    ASSERT_EQ(card.stop(), "");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(card.requests().empty());
  }
}

// A browser for the report: chromium, or nothing.
std::string browser() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-headless-shell"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return std::string();
}

// The browser's run over a page: headless, nothing fetched or synchronised,
// a fresh profile; without the sandbox only as root, which it refuses.
testsupport::ProcessResult render(const std::string& program, const std::filesystem::path& profile,
                                  const std::vector<std::string>& what) {
  testsupport::ProcessOptions opts;
  opts.args = {"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile.string()};
  if (::geteuid() == 0) opts.args.push_back("--no-sandbox");
  opts.args.insert(opts.args.end(), what.begin(), what.end());
  return testsupport::runProcess(program, opts);
}

TEST(CommissionBrowserTest, TheReportShowsARowPerStepAndAPointPerSweepStep) {
  const std::string chromium = browser();
  if (chromium.empty()) GTEST_SKIP() << "NOTICE: no chromium installed: the HTML report was not rendered in a browser";
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  testsupport::TempDir reports, profile;
  const auto r = card.run("commission", with(quick, {"-unattended", "-report", reports.path().string()}));
  ASSERT_EQ(card.stop(), "");
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  std::filesystem::path html = reportPathIn(reports.path());
  html.replace_extension(".html");
  ASSERT_TRUE(std::filesystem::exists(html)) << r.out;
  const auto dom = render(chromium, profile.path() / "dom", {"--dump-dom", "file://" + html.string()});
  ASSERT_EQ(dom.exitStatus, 0) << dom.err;
  const auto count = [&](const std::string& needle) {
    long n = 0;
    for (std::size_t at = dom.out.find(needle); at != std::string::npos; at = dom.out.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<tr class=\"step\">"), 13) << dom.out;
  EXPECT_EQ(count("<circle class=\"point fan1\""), 10);
  EXPECT_EQ(count("<circle class=\"point fan2\""), 10);
  // The page as printed on A4, kept beside the test's build for people.
  const std::filesystem::path shots = std::filesystem::path(ENVOBENCH_BINARY_DIR) / "test-artefacts";
  std::filesystem::create_directories(shots);
  const auto shot = render(chromium, profile.path() / "shot",
                           {"--hide-scrollbars", "--window-size=900,1400",
                            "--screenshot=" + (shots / "commission-report.png").string(), "file://" + html.string()});
  EXPECT_EQ(shot.exitStatus, 0) << shot.err;
  EXPECT_GT(std::filesystem::file_size(shots / "commission-report.png"), 10000u);
}

// A prompt to wait for on the terminal, and the answer: a line for the card's
// control FIFO, or Enter when empty.
struct Cue {
  std::string prompt;
  std::string control;
};

struct TerminalRun {
  std::string out;
  int exitStatus = -1;
  std::size_t cuesTaken = 0;
};

// Runs envobench with args on a pseudo-terminal (standard input, output and
// error), its hand-back records in the card's state directory, and answers
// each cue in turn once its prompt shows.
TerminalRun runOnTerminal(const SimCard& card, const std::vector<std::string>& args, const std::vector<Cue>& cues,
                          const std::string& fifo) {
  const std::string stateDir = card.stateDir();
  const std::string program = testsupport::builtProgram("envobench");
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::setenv("ENVOBENCH_STATE_DIR", stateDir.c_str(), 1);
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    ::execv(program.c_str(), cargs.data());
    ::_exit(127);
  }
  TerminalRun run;
  if (pid < 0) return run;
  std::size_t searchFrom = 0;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // the program closed the terminal
      run.out.append(buf, static_cast<std::size_t>(n));
    }
    if (run.cuesTaken < cues.size()) {
      const Cue& cue = cues[run.cuesTaken];
      const std::size_t at = run.out.find(cue.prompt, searchFrom);
      if (at != std::string::npos) {
        searchFrom = at + cue.prompt.size();
        if (cue.control.empty()) {
          (void)!::write(master, "\n", 1);
        } else {
          const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          const std::string line = cue.control + "\n";
          if (fd >= 0) (void)!::write(fd, line.data(), line.size());
          if (fd >= 0) ::close(fd);
        }
        ++run.cuesTaken;
      }
    }
  }
  ::kill(pid, SIGKILL);  // only when it outlived the deadline; harmless once it has exited
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  return run;
}

TEST(CommissionAttendedTest, EveryStepPassesWhenThePersonActsOnEachInput) {
  testsupport::TempDir dir;
  const std::string fifo = (dir.path() / "control").string();
  SimCard card({"-control", fifo});
  ASSERT_EQ(card.startError(), "");
  const std::vector<Cue> cues = {
      {"Open the door (", "door=1"},
      {"Close the door (", "door=0"},
      {"Trip the glass-break sensor (", "glass=1"},
      {"Reset the glass-break sensor (", "glass=0"},
      {"Wet the rain sensor (", "rain=1"},
      {"Dry the rain sensor (", "rain=0"},
      {"Switch the external control (", "extern=10"},
      {"Switch the external control back (", "extern=50"},
      {"Cover the light sensor (", "luminance=20"},
      {"Uncover the light sensor (", "luminance=412"},
  };
  const auto r = runOnTerminal(card, with(with({"commission", "-config", card.configPath()}, quick),
                                    {"-confirm-power-cut", "-report", dir.path().string()}),
                               cues, fifo);
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(r.cuesTaken, cues.size()) << r.out;
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_NE(r.out.find("commission: 13 of 13 steps passed\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("light: passed: luminance 412 -> 20 -> 412"), std::string::npos) << r.out;
  auto sent = everyHandBack;
  sent.emplace_back("69 is_manual=false status=true", 1);
  for (const auto& [prefix, times] : sent) {
    EXPECT_EQ(countOf(card.trace(), prefix), times) << prefix;
  }
  const nlohmann::json doc = reportIn(dir.path());
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["input_transitions"].size(), 10u);
  EXPECT_EQ(doc["input_transitions"][0]["to"], "1");
}

TEST(CommissionAttendedTest, AnInputThatNeverChangesFailsAndEnterSkips) {
  testsupport::TempDir dir;
  const std::string fifo = (dir.path() / "control").string();
  SimCard card({"-control", fifo});
  ASSERT_EQ(card.startError(), "");
  const std::vector<Cue> cues = {{"Open the door (", "door=1"}, {"Close the door (", "door=0"},
                                 {"Switch the external control (", ""}};
  const auto r = runOnTerminal(card, {"commission", "-config", card.configPath(), "-confirm", "-only", "door,glass,external",
                                "-input-wait", "2s", "-report", dir.path().string()},
                               cues, fifo);
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(r.exitStatus, 1) << r.out;
  EXPECT_NE(r.out.find("glass: failed: glass stayed 0 for 2s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("external: not checked: skipped at the terminal"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("commission: 1 of 13 steps passed, 1 failed, 10 skipped, 1 not checked"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[1/13] card: skipped: not named by -only"), std::string::npos) << r.out;
  // The person steps only read the card.
  EXPECT_EQ(countOf(card.trace(), "19"), 0);
  EXPECT_EQ(countOf(card.trace(), "71"), 0);
}

}  // namespace
}  // namespace envobench
