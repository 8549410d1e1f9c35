// A result that never reached its destination is a failure: every command
// run with its standard output on a full disk or closed ends with "write
// output: <reason>" and exit status 1, after an actuator was handed back.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/sim_fixture.h"

namespace envobench {
namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::SimCard;

struct OutputCase {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::string redirect;  // the shell's redirection of standard output
  std::string wantErr;
  std::vector<int> wantDebugSpeeds;
  std::vector<std::string> wantRelays;
  // A file-size limit (RLIMIT_FSIZE, bytes) for the command.
  std::optional<unsigned long> fileLimit{};
  // The actuator whose hand-back record the file-size limit keeps from
  // being written (a full state directory): the run says so first.
  std::string recordRefused{};
};

std::ostream& operator<<(std::ostream& os, const OutputCase& c) { return os << c.name; }

const std::string full = "envobench: write output: No space left on device\n";
const std::string closed = "envobench: write output: Bad file descriptor\n";
// A file-size limit is a full output too (EFBIG), never SIGXFSZ.
const std::string tooLarge = "envobench: write output: File too large\n";
// A sweep long enough to pass a one-block (512-byte) limit.
const std::vector<std::string> longSweep = {"-confirm", "-start", "1", "-end", "100", "-step", "1", "-settle", "500ms"};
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
    {"RelayTemporaryNoFileSize", "relay-temporary", heater, ">out.txt", tooLarge, {0, 0}, untouched, 0,
     "the heater relay"},
    {"FanTemporaryNoFileSize", "fan-temporary", fan, ">out.txt", tooLarge, {0, 0}, untouched, 0, "fan 1"},
    {"FanSweepOneBlock", "fan-sweep", longSweep, ">out.txt", tooLarge, {0, 0}, untouched, 512, "the fans"},
    {"WatchInputsFullDisk", "watch-inputs", {"-interval", "100ms"}, ">/dev/full", full, {0, 0}, untouched},
};

class OutputFailure : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFailure, IsReportedAfterTheHandBack) {
  const OutputCase& c = GetParam();
  SimCard card({"-fan-lag", "0", "-fan-noise", "0"});
  ASSERT_EQ(card.startError(), "");
  std::string line = "exec '" + testsupport::builtProgram("envobench") + "' " + c.command + " -config '" +
                     card.configPath() + "'";
  for (const auto& a : c.args) line += " " + a;
  ProcessOptions opts;
  opts.args = {"-c", line + " " + c.redirect};
  opts.dir = card.dir().string();
  opts.env = card.environment();
  // Set in the shell that runs the command (ulimit -f): the limit reaches
  // the program as a limit set by the technician's shell would.
  if (c.fileLimit) opts.limits = {{RLIMIT_FSIZE, *c.fileLimit}};
  opts.timeout = std::chrono::seconds(60);
  const ProcessResult r = testsupport::runProcess("/bin/sh", opts);
  ASSERT_EQ(r.failure, "");
  ASSERT_FALSE(r.timedOut);
  std::string wantErr = c.wantErr;
  if (!c.recordRefused.empty()) {
    wantErr = "envobench: warning: cannot keep the hand-back record in " + card.stateDir() +
              ": write: File too large; should this run be killed, nothing will tell that " + c.recordRefused +
              " was left under manual control\n" + wantErr;
  }
  EXPECT_EQ(r.err, wantErr);
  EXPECT_EQ(r.exitStatus, 1);
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.state().channelDebugSpeed, c.wantDebugSpeeds);
  EXPECT_EQ(card.relays(), c.wantRelays);
}

INSTANTIATE_TEST_SUITE_P(Commands, OutputFailure, ::testing::ValuesIn(outputCases),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

}  // namespace
}  // namespace envobench
