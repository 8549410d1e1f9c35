// The built program end to end: what a user sees on standard output and
// standard error, and the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_process.h"

namespace envobench {
namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;

const std::string useLine =
    "use: envobench status|relay-temporary|fan-temporary|fan-sweep|watch-inputs -config agent.yaml";

ProcessResult runEnvobench(std::vector<std::string> args) {
  ProcessOptions opts;
  opts.args = std::move(args);
  return testsupport::runProcess(testsupport::builtProgram("envobench"), opts);
}

struct Case {
  std::vector<std::string> args;
  std::string stderrLine;  // without "envobench: " and the line feed
};

// main's own part: the arguments after the program name reach the dispatcher,
// any error goes to standard error as one line prefixed with the program's
// name, nothing to standard output, and the exit status is 1. The flag checks
// of each command are covered by command_flags_test.
TEST(Envobench, FailuresPrintOneLineOnStandardErrorAndExitOne) {
  const std::vector<Case> cases = {
      {{}, useLine},
      {{"stat"}, "unknown command \"stat\": " + useLine},
      {{"status", "-h"}, "flag: help requested"},
      {{"relay-temporary", "-relay", "heater"}, "-confirm is required"},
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
