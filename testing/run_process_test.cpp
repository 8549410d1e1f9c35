/*
 * Exercises runProcess with real children, mostly short shell scripts, and checks the captured
 * streams, the exit status or ending signal, and the flags for signals and timeouts. The scripts
 * pass through one helper that fills in the arguments, while the last test starts a missing path
 * directly. Children that sleep for 30 seconds are there to be ended early by a signal or the time
 * limit.
 */
#include "testing/run_process.h"

#include <gtest/gtest.h>

#include <csignal>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// Takes opts by value, so setting args leaves the caller's options unchanged and reusable for a
// second run.
ProcessResult sh(const std::string& script, ProcessOptions opts = {}) {
  opts.args = {"-c", script};
  return runProcess("/bin/sh", opts);
}

TEST(RunProcess, CapturesOutputErrorAndStatusSeparately) {
  ProcessResult r = sh("printf 'out\\n'; printf 'err\\n' >&2; exit 3");
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_FALSE(r.timedOut);
}

TEST(RunProcess, PassesInputEnvironmentAndDirectory) {
  ProcessOptions opts;
  opts.input = "typed\n";
  opts.env = environWith({"RUN_PROCESS_PROBE=yes"});
  opts.dir = "/";
  ProcessResult r = sh("cat; printf '%s %s' \"$RUN_PROCESS_PROBE\" \"$(pwd)\"", opts);
  EXPECT_EQ(r.out, "typed\nyes /");
  EXPECT_EQ(r.exitStatus, 0);

  // This list replaces the whole environment instead of extending ours, so HOME is unset in the
  // child.
  opts.env = std::vector<std::string>{"ONLY=this"};
  r = sh("printf '%s|%s' \"$ONLY\" \"${HOME-unset}\"", opts);
  EXPECT_EQ(r.out, "this|unset");
}

// More input than a pipe holds, to a child that exits without reading it: the
// write fails (EPIPE) instead of ending the test process with SIGPIPE.
TEST(RunProcess, InputTheChildLeavesUnreadIsDropped) {
  ProcessOptions opts;
  // 1 MiB exceeds the usual 64 KiB Linux pipe buffer, so the write cannot finish before the child
  // exits.
  opts.input = std::string(std::size_t{1} << 20, 'x');
  ProcessResult r = sh("exit 3", opts);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.failure, "");
}

TEST(RunProcess, SignalsOnceTheOutputShowsTheMarker) {
  // The child starts with the default SIGINT action even when ours ignores it.
  auto previous = std::signal(SIGINT, SIG_IGN);
  ProcessOptions opts;
  opts.signal = SIGINT;
  opts.signalWhenOutput = "ready";
  // With exec the sleep takes over the shell's process, so the signal reaches it directly and no
  // leftover process holds the output pipes open.
  ProcessResult r = sh("echo ready; exec sleep 30", opts);
  std::signal(SIGINT, previous);
  EXPECT_TRUE(r.signalSent);
  EXPECT_EQ(r.termSignal, SIGINT);
  EXPECT_EQ(r.exitStatus, -1);
  EXPECT_EQ(r.out, "ready\n");
  EXPECT_FALSE(r.timedOut);
}

TEST(RunProcess, SignalsAfterADelay) {
  ProcessOptions opts;
  opts.signal = SIGTERM;
  opts.signalAfter = 100ms;
  ProcessResult r = sh("exec sleep 30", opts);
  EXPECT_TRUE(r.signalSent);
  EXPECT_EQ(r.termSignal, SIGTERM);
  EXPECT_FALSE(r.timedOut);
}

TEST(RunProcess, KillsAChildThatOutlivesTheTimeout) {
  ProcessOptions opts;
  opts.timeout = 200ms;
  ProcessResult r = sh("exec sleep 30", opts);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.termSignal, SIGKILL);
}

TEST(RunProcess, ReportsAProgramThatCannotStart) {
  ProcessResult r = runProcess("/nonexistent/program");
  // The child exits with 127 when execve fails; with nothing on standard error, runProcess also
  // fills in failure.
  EXPECT_EQ(r.exitStatus, 127);
  EXPECT_NE(r.failure, "");
}

}  // namespace
}  // namespace testsupport
