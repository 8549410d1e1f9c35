#include "tools/envobench/dispatch.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/base/flags.h"
#include "testing/temp_dir.h"

namespace envobench {
namespace {

const std::string useLine =
    "use: envobench status|relay-temporary|fan-temporary|fan-sweep|watch-inputs -config agent.yaml";

TEST(Usage, IsTheUsageLineAndNewEachCall) {
  base::Error a = usage(), b = usage();
  EXPECT_EQ(a.text(), useLine);
  EXPECT_FALSE(a == b);
}

TEST(Run, NoArgumentsGiveTheUsageLine) {
  std::ostringstream out;
  EXPECT_EQ(runCommand(commands(), {}, out, out).err.text(), useLine);
  EXPECT_EQ(out.str(), "");
}

TEST(Run, UnknownCommandsAreQuotedBeforeTheUsageLine) {
  struct Case {
    std::string arg, quoted;
  };
  const std::vector<Case> cases = {
      {"stat", "\"stat\""},
      {"STATUS", "\"STATUS\""},
      {"Status", "\"Status\""},
      {"status ", "\"status \""},
      {"-h", "\"-h\""},
      {"", "\"\""},
      {"fan\"sweep\\", "\"fan\\\"sweep\\\\\""},
      {"st\x01\n", "\"st\\x01\\n\""},
      {"h\xc3\xa9", "\"h\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    base::Error err = runCommand(commands(), {c.arg, "-config", "a.yaml"}, out, out).err;
    EXPECT_EQ(err.text(), "unknown command " + c.quoted + ": " + useLine) << c.arg;
    EXPECT_EQ(out.str(), "");
  }
}

// Each name reaches its own command: the flags a command's parser knows tell
// the five apart (status has only -config).
TEST(Run, EveryNameReachesItsOwnCommand) {
  struct Case {
    std::string name;
    std::string ownFlag;  // empty: none of the probes below
  };
  const std::vector<Case> cases = {
      {"status", ""},
      {"relay-temporary", "relay"},
      {"fan-temporary", "channel"},
      {"fan-sweep", "start"},
      {"watch-inputs", "interval"},
  };
  for (const auto& c : cases) {
    for (const auto& probe : cases) {
      if (probe.ownFlag.empty()) continue;
      std::ostringstream out;
      // A flag given without its value: the command's own flag parser answers.
      base::Error err = runCommand(commands(), {c.name, "-" + probe.ownFlag}, out, out).err;
      const std::string undefined = "flag provided but not defined: -" + probe.ownFlag;
      if (probe.ownFlag == c.ownFlag) {
        EXPECT_EQ(err.text(), "flag needs an argument: -" + probe.ownFlag) << c.name;
      } else {
        EXPECT_EQ(err.text(), undefined) << c.name;
      }
      EXPECT_EQ(out.str(), "");
    }
    std::ostringstream out;
    EXPECT_EQ(runCommand(commands(), {c.name, "-h"}, out, out).err, base::ErrHelp) << c.name;
  }
}

// A command table of one test command over a configuration that opens (no
// port is touched until an exchange), to watch the dispatcher's part of a
// command's life.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hand-back records of the test's own commands stay in its directory.
    ::setenv("ENVOBENCH_STATE_DIR", (dir_.path() / "state").c_str(), 1);
    config_ = dir_.write("agent.yaml",
                         "re300:\n  mode: serial\n  port: " + (dir_.path() / "no-such-tty").string() + "\n");
  }

  // Runs the test command, whose body (and for an actuator, hand-back plan)
  // is given, through runProgram.
  int runWith(CommandKind kind, CommandBody body, std::optional<HandBack> plan = std::nullopt) {
    static CommandBody current;
    static std::optional<HandBack> currentPlan;
    current = std::move(body);
    currentPlan = std::move(plan);
    static std::string path;
    path = config_;
    const Command table[] = {{"probe", "probe", kind, [](const std::vector<std::string>&) -> base::Result<ParsedCommand> {
                                ParsedCommand parsed{path, current};
                                if (currentPlan) {
                                  parsed.prepare = [](CommandRun&) -> base::Result<HandBack> { return *currentPlan; };
                                }
                                return parsed;
                              }}};
    return base::runProgram("envobench", base::ErrorLines::first, {"probe"}, out_, err_, program(table));
  }

  testsupport::TempDir dir_{"envobench_dispatch."};
  std::string config_;
  std::ostringstream out_, err_;
};

// Whatever escapes a command is caught after the stack has unwound: the
// session's exit guard has handed the actuator back, and one line reports it.
TEST_F(Lifecycle, AnExceptionUnwindsThroughTheHandBack) {
  int handBacks = 0;
  const int status = runWith(
      CommandKind::actuator, [&](CommandRun&) -> base::Error { throw std::runtime_error("vector::reserve"); },
      HandBack{.send = [&] { return ++handBacks, base::Error(); }, .attempts = 2, .actuator = "x"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(handBacks, 1);
  EXPECT_EQ(err_.str(), "envobench: vector::reserve\n");
}

// The hand-back comes from the command's kind, armed before the body runs:
// a body that returns at once, doing nothing with the session, still has
// its actuator handed back, and the signals are held while it runs.
TEST_F(Lifecycle, ABodyThatReturnsAtOnceStillHandsBack) {
  int handBacks = 0;
  bool heldDuringBody = false;
  const int status = runWith(
      CommandKind::actuator,
      [&](CommandRun&) -> base::Error {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        heldDuringBody = sigismember(&mask, SIGUSR1) == 1 && sigismember(&mask, SIGRTMIN) == 1;
        return base::Error();
      },
      HandBack{.send = [&] { return ++handBacks, base::Error(); }, .attempts = 2, .actuator = "x"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(handBacks, 1);
  EXPECT_TRUE(heldDuringBody);
  EXPECT_EQ(err_.str(), "");
}

// An actuator command whose kind names no hand-back is refused before its
// body runs, instead of running without one.
TEST_F(Lifecycle, AnActuatorWithoutAHandBackDoesNotRun) {
  bool ran = false;
  const int status = runWith(CommandKind::actuator, [&](CommandRun&) -> base::Error {
    ran = true;
    return base::Error();
  });
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(err_.str(), "envobench: actuator command without a hand-back\n");
}

TEST_F(Lifecycle, AnActuatorCommandIsHandedBackByTheDispatcher) {
  struct Case {
    std::string name;
    base::Error commandErr;
    base::Error handBackErr;
    int wantHandBacks;
    std::string wantErr;
    int wantStatus;
  };
  const base::Error refused = base::newError("restore x: refused");
  const std::string leftOut =
      "envobench: the probe may still be under manual control: run the test again once the card answers, or "
      "power-cycle the card\n";
  for (const Case& c : std::vector<Case>{
           {"Success", {}, {}, 1, "", 0},
           {"CommandFailsGuardHandsBack", base::newError("verify: mismatch"), {}, 1, "envobench: verify: mismatch\n", 1},
           // The guard makes both attempts; the second, refused as the
           // first was, adds nothing to the text.
           {"GuardFailsToo", base::newError("verify: mismatch"), refused, 2,
            "envobench: verify: mismatch\nrestore x: refused\n" + leftOut, 1},
           {"GuardRepeatsTheCommandsFailure", refused, refused, 2, "envobench: restore x: refused\n" + leftOut, 1},
       }) {
    SCOPED_TRACE(c.name);
    err_.str("");
    int handBacks = 0;
    const int status = runWith(
        CommandKind::actuator,
        [&](CommandRun& run) -> base::Error {
          // A command that fails leaves its hand-back to the exit guard; one
          // that succeeds made it already.
          if (c.commandErr) return c.commandErr == refused ? run.session->handBack() : c.commandErr;
          return run.session->handBack();
        },
        HandBack{.send = [&] { return ++handBacks, c.handBackErr; }, .attempts = 2, .actuator = "the probe"});
    EXPECT_EQ(handBacks, c.wantHandBacks);
    EXPECT_EQ(err_.str(), c.wantErr);
    EXPECT_EQ(status, c.wantStatus);
  }
}

}  // namespace
}  // namespace envobench
