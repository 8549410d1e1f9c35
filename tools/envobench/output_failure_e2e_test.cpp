// A result that never reached its destination is a failure: every command
// run with its standard output on a full disk or closed ends with "write
// output: <reason>" and exit status 1, after an actuator was handed back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/envobench/testing/sim_fixture.h"

namespace envobench {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::SimCard;

struct OutputCase {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::string redirect;  // the shell's redirection of standard output
  std::string wantErr;
  std::vector<int> wantDebugSpeeds;
  std::vector<std::string> wantRelays;
};

std::ostream& operator<<(std::ostream& os, const OutputCase& c) { return os << c.name; }

const std::string full = "envobench: write output: No space left on device\n";
const std::string closed = "envobench: write output: Bad file descriptor\n";
const std::vector<std::string> untouched = {"HEATER automatic open", "POWER automatic closed"};
const std::vector<std::string> heater = {"-relay", "heater", "-closed", "-confirm", "-restore-after", "1s"};
const std::vector<std::string> fan = {"-confirm", "-restore-after", "1s"};
const std::vector<std::string> sweep = {"-confirm", "-start", "10", "-end", "20", "-step", "10", "-settle", "500ms"};

const std::vector<OutputCase> outputCases = {
    {"StatusFullDisk", "status", {}, ">/dev/full", full, {0, 0}, untouched},
    {"StatusClosed", "status", {}, ">&-", closed, {0, 0}, untouched},
    {"RelayTemporaryFullDisk", "relay-temporary", heater, ">/dev/full", full, {0, 0}, untouched},
    {"FanTemporaryFullDisk", "fan-temporary", fan, ">/dev/full", full, {0, 0}, untouched},
    {"FanTemporaryClosed", "fan-temporary", fan, ">&-", closed, {0, 0}, untouched},
    {"FanSweepFullDisk", "fan-sweep", sweep, ">/dev/full", full, {0, 0}, untouched},
    // The watch would otherwise poll on for ever with nothing seen.
    {"WatchInputsFullDisk", "watch-inputs", {"-interval", "100ms"}, ">/dev/full", full, {0, 0}, untouched},
};

class OutputFailure : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFailure, IsReportedAfterTheHandBack) {
  const OutputCase& c = GetParam();
  SimCard card({"-fan-lag", "0", "-fan-noise", "0"});
  ASSERT_EQ(card.startError(), "");
  std::string line = "exec '" + testing::builtProgram("envobench") + "' " + c.command + " -config '" +
                     card.configPath() + "'";
  for (const auto& a : c.args) line += " " + a;
  ProcessOptions opts;
  opts.args = {"-c", line + " " + c.redirect};
  opts.timeout = std::chrono::seconds(30);
  const ProcessResult r = testing::runProcess("/bin/sh", opts);
  ASSERT_EQ(r.failure, "");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.err, c.wantErr);
  EXPECT_EQ(r.exitStatus, 1);
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.state().channelDebugSpeed, c.wantDebugSpeeds);
  EXPECT_EQ(card.relays(), c.wantRelays);
}

INSTANTIATE_TEST_SUITE_P(Commands, OutputFailure, ::testing::ValuesIn(outputCases),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

}  // namespace
}  // namespace envobench
