#include "tools/envobench/actuator_session.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace envobench {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// A hand-back that fails as often as told, then succeeds, counting its calls.
struct HandBackScript {
  int failures = 0;
  int calls = 0;
  base::Error operator()() {
    ++calls;
    if (calls <= failures) return base::newError("refused");
    return base::Error();
  }
};

struct AttemptCase {
  std::string name;
  int attempts;        // the command's allowance
  int failures;        // how many attempts fail before one succeeds
  int commandsOwn;     // hand-backs the command itself makes before leaving
  int wantCalls;       // hand-back commands sent in all
  bool wantHandedBack;
};

std::ostream& operator<<(std::ostream& os, const AttemptCase& c) { return os << c.name; }

class ActuatorSessionAttempts : public ::testing::TestWithParam<AttemptCase> {};

TEST_P(ActuatorSessionAttempts, TheExitGuardMakesTheAttemptsThatAreLeft) {
  const AttemptCase& c = GetParam();
  HandBackScript script{.failures = c.failures};
  {
    ActuatorSession session([&] { return script(); }, c.attempts);
    session.begin();
    for (int i = 0; i < c.commandsOwn; ++i) (void)session.handBack();
    session.finish();
    session.finish();  // idempotent
    EXPECT_EQ(session.handedBack(), c.wantHandedBack);
  }
  EXPECT_EQ(script.calls, c.wantCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActuatorSessionAttempts,
    ::testing::Values(
        // The temporary tests: the restore and the exit guard's.
        AttemptCase{"RestoreSucceedsGuardIdle", 2, 0, 1, 1, true},
        AttemptCase{"RestoreFailsGuardRetries", 2, 1, 1, 2, true},
        AttemptCase{"BothFail", 2, 5, 1, 2, false},
        AttemptCase{"CommandFailedGuardAlone", 2, 0, 0, 1, true},
        // The sweep: one attempt whatever happens.
        AttemptCase{"SweepRestoreFailsNotRepeated", 1, 1, 1, 1, false},
        AttemptCase{"SweepGuardAlone", 1, 1, 0, 1, false},
        AttemptCase{"SweepRestoredTwiceAsked", 1, 0, 3, 1, true}),
    [](const ::testing::TestParamInfo<AttemptCase>& info) { return info.param.name; });

TEST(ActuatorSession, OwesNothingBeforeBeginOrAfterForgo) {
  HandBackScript script;
  {
    ActuatorSession notBegun([&] { return script(); }, 2);
    EXPECT_FALSE(notBegun.handBack());
  }
  {
    ActuatorSession forgone([&] { return script(); }, 2);
    forgone.begin();
    forgone.forgo();
  }
  EXPECT_EQ(script.calls, 0);
}

TEST(ActuatorSession, AnExceptionStillHandsBack) {
  HandBackScript script;
  try {
    ActuatorSession session([&] { return script(); }, 2);
    session.begin();
    throw std::runtime_error("thread could not start");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(script.calls, 1);
}

TEST(ActuatorSession, AnAttemptReturnsTheHandBacksError) {
  ActuatorSession session([] { return base::newError("restore heater relay: refused"); }, 2);
  session.begin();
  EXPECT_EQ(session.handBack().text(), "restore heater relay: refused");
  EXPECT_EQ(session.attemptsMade(), 1);
  session.finish();
  EXPECT_EQ(session.attemptsMade(), 2);
}

bool pendingHere(int sig) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, sig) == 1;
}

bool blockedHere(int sig) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, sig) == 1;
}

class ActuatorSessionSignals : public ::testing::TestWithParam<int> {};

TEST_P(ActuatorSessionSignals, ASignalBeforeTheWaitCutsItShortWhenItBegins) {
  HandBackScript script;
  std::ostringstream out;
  {
    ActuatorSession session([&] { return script(); }, 2);
    session.begin();
    ASSERT_EQ(::raise(GetParam()), 0);  // held: the process goes on
    EXPECT_TRUE(pendingHere(GetParam()));
    session.waitForRestore(1min, out);
    EXPECT_FALSE(pendingHere(GetParam())) << "the wait took the signal";
    EXPECT_FALSE(session.handBack());
  }
  EXPECT_EQ(out.str(), "Interrupted; restoring immediately.\n");
  EXPECT_EQ(script.calls, 1);
  EXPECT_FALSE(blockedHere(GetParam())) << "the session lets go of the signals";
}

INSTANTIATE_TEST_SUITE_P(BothSignals, ActuatorSessionSignals, ::testing::Values(SIGINT, SIGTERM));

TEST(ActuatorSession, AWaitWithoutASignalRunsItsTime) {
  std::ostringstream out;
  ActuatorSession session([] { return base::Error(); }, 2);
  session.begin();
  const auto started = std::chrono::steady_clock::now();
  session.waitForRestore(50ms, out);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_EQ(out.str(), "");
}

TEST(ActuatorSessionDeathTest, AHeldSignalTakesEffectOnlyOnceTheResultIsReported) {
  EXPECT_EXIT(
      {
        {
          ActuatorSession session([] { return base::Error(); }, 2);
          session.begin();
          ::raise(SIGTERM);
          (void)session.handBack();
          session.finish();
          session.handOver();
        }
        std::fputs("result reported\n", stderr);
        base::releaseHeldSignals();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "result reported");
}

TEST(ActuatorSessionDeathTest, AClosedOutputFailsTheWriteAndNeverEndsTheProcess) {
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0) std::exit(2);
        ::close(fds[0]);
        bool failed = false;
        {
          ActuatorSession session([] { return base::Error(); }, 1);
          session.begin();
          failed = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
          session.finish();
          session.handOver();
        }
        base::releaseHeldSignals();
        std::fputs(failed ? "write failed\n" : "write went through\n", stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "write failed");
}

TEST(ActuatorSession, AnAttemptInsideTheReconnectDelayWaitsForItToPass) {
  const auto reopensAt = system_clock::now() + 300ms;
  system_clock::time_point attemptedAt{};
  ActuatorSession session(
      [&] {
        attemptedAt = system_clock::now();
        return base::Error();
      },
      2, [&]() -> std::optional<system_clock::time_point> { return reopensAt; });
  session.begin();
  EXPECT_FALSE(session.handBack());
  EXPECT_GE(attemptedAt, reopensAt);
}

TEST(ActuatorSession, TheWaitForTheLinkEndsAfterTenSecondsWhateverTheDelay) {
  const auto started = system_clock::now();
  system_clock::time_point attemptedAt{};
  ActuatorSession session(
      [&] {
        attemptedAt = system_clock::now();
        return base::newError("serial reconnect deferred");
      },
      2, [&]() -> std::optional<system_clock::time_point> { return started + std::chrono::hours(1); });
  session.begin();
  EXPECT_TRUE(session.handBack());
  EXPECT_GE(attemptedAt - started, linkWaitLimit);
  EXPECT_LT(attemptedAt - started, std::chrono::hours(1));
}

}  // namespace
}  // namespace envobench
