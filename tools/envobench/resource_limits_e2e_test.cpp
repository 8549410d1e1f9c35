// The actuator commands and the watch under resource limits that forbid a
// new thread: as an unprivileged user allowed a single process
// (RLIMIT_NPROC, which root ignores), and with an address-space limit far
// below the stack limit, so a thread's stack could not be mapped while the
// program itself fits. Nothing in these commands starts a thread, so each
// runs as it does without limits: the card receives the whole test and is
// left under automatic control.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "testing/sim_fixture.h"
#include "testing/transcript.h"

namespace envobench {
namespace {

namespace transcript = testsupport::transcript;

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::SimCard;

// The unprivileged runs need a user of their own: RLIMIT_NPROC counts every
// process of the real user, so rows that shared one (nobody) failed to start
// their program whenever another row, or another checkout's suite, ran at the
// same time. A user numbered from this process's PID is unique among the live
// test processes; it needs no entry in the password file.
int ownUser() { return 200000 + static_cast<int>(::getpid()); }
constexpr unsigned long mib = 1024UL * 1024UL;

enum class Limit { processes, addressSpace };

struct LimitCase {
  std::string name{};
  Limit limit{};
  std::string command{};
  std::vector<std::string> args{};  // after -config
  int signal = 0;                   // sent once the output shows signalOnOutput
  std::string signalOnOutput{};
  std::string out{};  // a pattern for the whole standard output
  std::vector<std::string> trace{};  // what the card received
  std::vector<std::string> relays{};
  std::vector<int> debugSpeeds{};
};

std::ostream& operator<<(std::ostream& os, const LimitCase& c) { return os << c.name; }

using transcript::heaterClosed;
using transcript::heaterClosedLong;
const std::vector<std::string> sweepOnce = {"-confirm", "-start", "50", "-end", "50", "-settle", "500ms"};
using transcript::untouched;
const std::vector<std::string> relayTrace = {transcript::identity, transcript::status, transcript::heaterManual, transcript::status,
                                             transcript::heaterBack, transcript::status};
const std::vector<std::string> sweepTrace = {transcript::identity, transcript::status, transcript::speed(50), transcript::status,
                                             transcript::speed(0), transcript::status};
const std::string relayOut =
    "heater relay temporary closed=true verified; restoring in 1s.\n"
    "Restored heater relay to closed=false and returned control to automatic mode.\n";
const std::string relayInterruptedOut =
    "heater relay temporary closed=true verified; restoring in 30s.\n"
    "Interrupted; restoring immediately.\n"
    "Restored heater relay to closed=false and returned control to automatic mode.\n";
const std::string sweepOut = "^requested_percent,elapsed_seconds,rpm_in,rpm_out,pwm_in,pwm_out\n50,[^\n]+\n$";
const std::string watchOut = "^timestamp,opendoor_p18,[^\n]+\n[^\n]+\n";

std::vector<LimitCase> limitCases() {
  std::vector<LimitCase> cases;
  for (Limit limit : {Limit::processes, Limit::addressSpace}) {
    const std::string kind = limit == Limit::processes ? "OneProcessAsNobody" : "AddressSpaceBelowAThreadStack";
    cases.push_back({.name = "RelayTemporary" + kind,
                     .limit = limit,
                     .command = "relay-temporary",
                     .args = heaterClosed,
                     .out = "^" + relayOut + "$",
                     .trace = relayTrace,
                     .relays = untouched,
                     .debugSpeeds = {0, 0}});
    cases.push_back({.name = "RelayTemporaryInterrupted" + kind,
                     .limit = limit,
                     .command = "relay-temporary",
                     .args = heaterClosedLong,
                     .signal = SIGINT,
                     .signalOnOutput = "verified; restoring in",
                     .out = "^" + relayInterruptedOut + "$",
                     .trace = relayTrace,
                     .relays = untouched,
                     .debugSpeeds = {0, 0}});
    cases.push_back({.name = "FanSweep" + kind,
                     .limit = limit,
                     .command = "fan-sweep",
                     .args = sweepOnce,
                     .out = sweepOut,
                     .trace = sweepTrace,
                     .relays = untouched,
                     .debugSpeeds = {0, 0}});
    cases.push_back({.name = "WatchInputs" + kind,
                     .limit = limit,
                     .command = "watch-inputs",
                     .args = {"-interval", "100ms"},
                     .signal = SIGTERM,
                     .signalOnOutput = "\n20",  // the first data line's timestamp
                     .out = watchOut,
                     .relays = untouched,
                     .debugSpeeds = {0, 0}});
  }
  return cases;
}

constexpr const char* sanitizedReason =
    "a sanitized build reserves terabytes of address space for its shadow memory and runs threads of its own";

// Why limit rows cannot run here, or empty.
std::string whyNotHere(Limit limit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return sanitizedReason;
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return sanitizedReason;
#endif
#endif
#ifdef ENVOBENCH_UNDER_EMULATOR
  return "under qemu user emulation the limits apply to the emulator, not the program";
#endif
  if (limit == Limit::processes && ::geteuid() != 0) return "giving the run to another user needs root";
  return "";
}

class ResourceLimitsEndToEnd : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ResourceLimitsEndToEnd, NothingNeedsAThreadAndTheCardIsHandedBack) {
  const LimitCase& c = GetParam();
  if (std::string why = whyNotHere(c.limit); !why.empty()) GTEST_SKIP() << why;
  SimCard card({"-fan-lag", "0", "-fan-noise", "0"});
  ASSERT_EQ(card.startError(), "");
  ProcessOptions opts;
  opts.signal = c.signal;
  opts.signalWhenOutput = c.signalOnOutput;
  if (c.limit == Limit::processes) {
    // The card's device and configuration are the test's (root's): the
    // unprivileged run is let in.
    ASSERT_EQ(::chmod(card.device().c_str(), 0666), 0);
    ASSERT_EQ(::chmod(card.dir().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(card.configPath().c_str(), 0644), 0);
    // Its hand-back records too: a state directory of its own.
    ASSERT_EQ(::mkdir(card.stateDir().c_str(), 0700), 0);
    ASSERT_EQ(::chown(card.stateDir().c_str(), ownUser(), ownUser()), 0);
    opts.limits = {{RLIMIT_NPROC, 1}};
    opts.uid = ownUser();
    opts.gid = ownUser();
  } else {
    // A thread's stack is as large as the stack limit: 2 GiB cannot be
    // mapped in 1 GiB of address space, which the program fits easily.
    opts.limits = {{RLIMIT_STACK, 2048 * mib}, {RLIMIT_AS, 1024 * mib}};
  }
  ProcessResult r = card.run(c.command, c.args, opts);
  ASSERT_EQ(r.failure, "");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.signalSent, c.signal != 0);
  EXPECT_TRUE(std::regex_search(r.out, std::regex(c.out))) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.termSignal, 0) << "no abort, no signal";
  EXPECT_EQ(r.exitStatus, 0);
  ASSERT_EQ(card.stop(), "");
  if (!c.trace.empty()) {
    EXPECT_EQ(card.trace(), c.trace);
  }
  EXPECT_EQ(card.relays(), c.relays);
  EXPECT_EQ(card.state().channelDebugSpeed, c.debugSpeeds);
}

INSTANTIATE_TEST_SUITE_P(Limits, ResourceLimitsEndToEnd, ::testing::ValuesIn(limitCases()),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace envobench
