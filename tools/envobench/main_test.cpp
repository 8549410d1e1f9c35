// The built program end to end: what a user sees on standard output and
// standard error, and the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/envobench/testing/run_process.h"

namespace envobench {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;

const std::string useLine =
    "use: envobench status|relay-temporary|fan-temporary|fan-sweep|watch-inputs -config agent.yaml";

ProcessResult runEnvobench(std::vector<std::string> args) {
  ProcessOptions opts;
  opts.args = std::move(args);
  return testing::runProcess(testing::builtProgram("envobench"), opts);
}

struct Case {
  std::vector<std::string> args;
  std::string stderrLine;  // without "envobench: " and the line feed
};

TEST(Envobench, FailuresPrintOneLineOnStandardErrorAndExitOne) {
  const std::vector<Case> cases = {
      {{}, useLine},
      {{"stat"}, "unknown command \"stat\": " + useLine},
      {{"-h"}, "unknown command \"-h\": " + useLine},
      {{"status", "-h"}, "flag: help requested"},
      {{"status", "extra"}, "unexpected arguments: [extra]"},
      {{"status", "--", "-config", "a.yaml"}, "unexpected arguments: [-config a.yaml]"},
      {{"status", "-config"}, "flag needs an argument: -config"},
      {{"relay-temporary", "-relay", "POWER", "-confirm"}, "-relay must be power or heater"},
      {{"relay-temporary", "-relay", "heater"}, "-confirm is required"},
      {{"relay-temporary", "-relay", "power", "-confirm"}, "-confirm-power-cut is required to open POWER"},
      {{"relay-temporary", "-relay", "heater", "-confirm", "-restore-after", "31s"},
       "-restore-after must be between 1s and 30s"},
      {{"fan-temporary", "-channel", "3", "-confirm"}, "-channel must be 1 or 2"},
      {{"fan-temporary", "-speed", "101", "-confirm"}, "-speed must be between 10 and 100"},
      {{"fan-temporary", "-restore-after", "999ms", "-confirm"}, "-restore-after must be between 1s and 30s"},
      {{"fan-temporary"}, "-confirm is required"},
      {{"fan-sweep", "-start", "0"}, "-confirm is required"},
      {{"fan-sweep", "-confirm", "-start", "60", "-end", "50"},
       "-start and -end must satisfy 1 <= start <= end <= 100"},
      {{"fan-sweep", "-confirm", "-step", "101"}, "-step must be between 1 and 100"},
      {{"fan-sweep", "-confirm", "-settle", "499ms"}, "-settle must be between 500ms and 1m"},
      {{"watch-inputs", "-interval", "99ms"}, "-interval must be between 100ms and 1m"},
      {{"watch-inputs", "-interval", "fast"}, "invalid value \"fast\" for flag -interval: parse error"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE("envobench" + shown);
    ProcessResult r = runEnvobench(c.args);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.err, "envobench: " + c.stderrLine + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitStatus, 1);
  }
}

}  // namespace
}  // namespace envobench
