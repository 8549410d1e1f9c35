#include "internal/base/signals.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "testing/signals.h"

namespace base {
namespace {

using namespace std::chrono_literals;

using testsupport::blockedHere;
using testsupport::pendingHere;

// Takes a pending signal off without its effect.
void consume(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  timespec none{};
  ASSERT_EQ(sigtimedwait(&set, nullptr, &none), sig);
}

bool isSynchronousFault(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP || sig == SIGSYS;
}

// The sorting by default action, checked against what the system does: a
// child that gets each signal with its default disposition ends, stops, or
// goes on. Every real-time signal is among the ending ones.
TEST(SignalClasses, FollowTheDefaultActions) {
  const std::vector<int> all = systemSignals();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), SIGRTMAX);
  for (int sig : all) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    if (isSynchronousFault(sig)) {
      EXPECT_FALSE(holdable(sig)) << sig;
      continue;
    }
    if (!testsupport::sendableSignal(sig)) continue;  // the emulator keeps it
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A process group of its own, whose parent (this test) is in another
      // group of the same session: the group is not orphaned, so the kernel
      // does not discard the job-control stops (SIGTSTP, SIGTTIN, SIGTTOU) as
      // it does for an orphaned group, which a test run without a terminal
      // (a CI job started in the background) may well be.
      ::setpgid(0, 0);
      const rlimit noCore{0, 0};  // a signal that dumps core leaves no file
      ::setrlimit(RLIMIT_CORE, &noCore);
      ::signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::raise(sig);
      ::_exit(0);  // still here: the default ignores it
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    DefaultAction seen = DefaultAction::none;
    if (WIFSIGNALED(status)) seen = DefaultAction::ends;
    if (WIFSTOPPED(status)) {
      seen = DefaultAction::stops;
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    EXPECT_EQ(defaultAction(sig), seen) << sig;
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT,
                  SIGRTMIN, SIGRTMAX}) {
    EXPECT_TRUE(stopsCommands(sig)) << sig;
    EXPECT_TRUE(holdable(sig)) << sig;
  }
  for (int sig : {SIGPIPE, SIGXFSZ, SIGTSTP, SIGTTIN, SIGTTOU}) {
    EXPECT_FALSE(stopsCommands(sig)) << sig;
    EXPECT_TRUE(holdable(sig)) << sig;
  }
  for (int sig : {SIGKILL, SIGSTOP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGCHLD, SIGCONT, SIGURG,
                  SIGWINCH}) {
    EXPECT_FALSE(holdable(sig)) << sig;
    EXPECT_FALSE(stopsCommands(sig)) << sig;
  }
}

class SignalInterceptionTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalInterceptionTest, FirstSignalCancelsLaterOnesAreAbsorbedAndStopRestoresDefault) {
  auto interception = SignalInterception::start(Context::background());
  ASSERT_NE(interception, nullptr);
  EXPECT_FALSE(interception->context().err());
  ASSERT_EQ(::raise(GetParam()), 0);
  // The wait finds the signal pending and ends with the cancellation.
  EXPECT_TRUE(errorIs(interception->context().sleepFor(1min), ErrCanceled));
  EXPECT_TRUE(interception->signalled());
  ASSERT_EQ(::raise(GetParam()), 0);  // absorbed: the process goes on
  interception->stop();
  interception->stop();  // idempotent
  EXPECT_FALSE(pendingHere(GetParam()));
  EXPECT_FALSE(blockedHere(SIGINT));
  EXPECT_FALSE(blockedHere(SIGTERM));
}

TEST_P(SignalInterceptionTest, AChildContextSeesTheCancellationWithoutWaiting) {
  auto interception = SignalInterception::start(Context::background());
  auto [child, cancel] = withTimeout(interception->context(), 1min);
  EXPECT_FALSE(child.err());
  ASSERT_EQ(::raise(GetParam()), 0);
  // An exchange asks between two reads of the line; nothing else looks.
  EXPECT_TRUE(errorIs(child.err(), ErrCanceled));
  EXPECT_TRUE(errorIs(interception->context().err(), ErrCanceled));
  cancel();
}

INSTANTIATE_TEST_SUITE_P(BothSignals, SignalInterceptionTest, ::testing::Values(SIGINT, SIGTERM));

TEST(SignalInterception, WithoutASignalTheContextRuns) {
  auto interception = SignalInterception::start(Context::background());
  ASSERT_NE(interception, nullptr);
  EXPECT_FALSE(interception->context().sleepFor(10ms));
  EXPECT_FALSE(interception->signalled());
}

TEST(SignalInterceptionDeathTest, AfterStopASignalEndsTheProcess) {
  EXPECT_EXIT(
      {
        auto interception = SignalInterception::start(Context::background());
        interception->stop();
        ::raise(SIGTERM);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST(SignalHold, HoldsBothSignalsPendingUntilReleased) {
  {
    SignalHold hold;
    EXPECT_TRUE(blockedHere(SIGINT));
    EXPECT_TRUE(blockedHere(SIGTERM));
    ASSERT_EQ(::raise(SIGTERM), 0);  // would end the process if not deferred
    EXPECT_TRUE(pendingHere(SIGTERM));
    consume(SIGTERM);
    hold.release();
    EXPECT_FALSE(blockedHere(SIGINT));
    EXPECT_FALSE(blockedHere(SIGTERM));
    hold.release();  // idempotent
  }
  EXPECT_FALSE(blockedHere(SIGTERM));
}

TEST_P(SignalInterceptionTest, WorksInsideAHoldAndHoldsAgainAfterStop) {
  SignalHold hold;
  auto interception = SignalInterception::start(Context::background());
  ASSERT_NE(interception, nullptr);
  ASSERT_EQ(::raise(GetParam()), 0);
  EXPECT_TRUE(errorIs(interception->context().sleepFor(1min), ErrCanceled));
  interception->stop();
  EXPECT_TRUE(blockedHere(SIGINT));
  EXPECT_TRUE(blockedHere(SIGTERM));
  ASSERT_EQ(::raise(GetParam()), 0);  // held again, not fatal
  EXPECT_TRUE(pendingHere(GetParam()));
  consume(GetParam());
}

TEST_P(SignalInterceptionTest, ASignalHeldBeforeTheStartCancelsAtOnce) {
  SignalHold hold;
  ASSERT_EQ(::raise(GetParam()), 0);
  auto interception = SignalInterception::start(Context::background());
  ASSERT_NE(interception, nullptr);
  EXPECT_TRUE(errorIs(interception->context().sleepFor(1min), ErrCanceled));
  EXPECT_FALSE(pendingHere(GetParam()));
}

TEST(SignalHoldDeathTest, AHeldSignalTakesItsDefaultEffectOnRelease) {
  EXPECT_EXIT(
      {
        SignalHold hold;
        ::raise(SIGINT);
        std::fputs("handed back\n", stderr);
        hold.release();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "handed back");
}

TEST(SignalHoldDeathTest, AWriteToABrokenPipeFailsAndTheProcessGoesOn) {
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0) std::exit(2);
        ::close(fds[0]);
        SignalHold hold;
        const bool failed = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
        hold.release();
        std::fputs(failed ? "write failed\n" : "write went through\n", stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "write failed");
}

TEST(WaitForStopSignal, RunsItsTimeOrEndsAtAPendingSignal) {
  EXPECT_FALSE(waitForStopSignal(Clock::now() + 20ms));
  EXPECT_FALSE(blockedHere(SIGINT)) << "the mask comes back after the wait";
  SignalHold hold;
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(waitForStopSignal(Clock::now() + 1min));
  EXPECT_FALSE(pendingHere(SIGINT));
  EXPECT_TRUE(blockedHere(SIGINT)) << "still held after the wait";
}

TEST(SignalHoldDeathTest, AHandedOverHoldLastsUntilReleaseHeldSignals) {
  EXPECT_EXIT(
      {
        {
          SignalHold hold;
          hold.handOver();
        }
        ::raise(SIGTERM);
        std::fputs("result reported\n", stderr);
        releaseHeldSignals();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "result reported");
}

// A serving thread started after the block inherits it, so a SIGTERM sent to
// the process stays pending until the waiting thread takes it; a SIGPIPE ends
// nothing.
TEST(TerminationSignalDeathTest, ServingThreadsInheritTheBlockAndTheWaitTakesTheSignal) {
  EXPECT_EXIT(
      {
        blockTerminationSignals();
        bool inherited = false;
        std::thread serving([&] {
          inherited = blockedHere(SIGINT) && blockedHere(SIGTERM);
          ::kill(::getpid(), SIGTERM);
        });
        serving.join();
        waitForTerminationSignal();
        ::raise(SIGPIPE);
        std::fprintf(stderr, "stopped; inherited %d, pending %d\n", inherited, pendingHere(SIGTERM));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "stopped; inherited 1, pending 0");
}

}  // namespace
}  // namespace base
