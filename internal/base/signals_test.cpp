#include "internal/base/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

void (*dispositionOf(int sig))(int) {
  struct sigaction sa {};
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

class SignalInterceptionTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalInterceptionTest, FirstSignalCancelsLaterOnesAreAbsorbedAndStopRestoresDefault) {
  auto interception = SignalInterception::start(Context::background());
  ASSERT_NE(interception, nullptr);
  EXPECT_FALSE(interception->context().err());
  ASSERT_EQ(::raise(GetParam()), 0);
  // The watcher thread cancels the context shortly after the signal.
  EXPECT_TRUE(errorIs(interception->context().sleepFor(1min), ErrCanceled));
  EXPECT_TRUE(interception->signalled());
  ASSERT_EQ(::raise(GetParam()), 0);  // absorbed: the process goes on
  interception->stop();
  interception->stop();  // idempotent
  EXPECT_EQ(dispositionOf(SIGINT), SIG_DFL);
  EXPECT_EQ(dispositionOf(SIGTERM), SIG_DFL);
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

bool blockedHere(int sig) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, sig) == 1;
}

bool pendingHere(int sig) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, sig) == 1;
}

// Takes a pending signal off without its effect.
void consume(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  timespec none{};
  ASSERT_EQ(sigtimedwait(&set, nullptr, &none), sig);
}

TEST(SignalDeferral, HoldsBothSignalsPendingUntilReleased) {
  {
    SignalDeferral deferral;
    EXPECT_TRUE(blockedHere(SIGINT));
    EXPECT_TRUE(blockedHere(SIGTERM));
    ASSERT_EQ(::raise(SIGTERM), 0);  // would end the process if not deferred
    EXPECT_TRUE(pendingHere(SIGTERM));
    consume(SIGTERM);
    deferral.release();
    EXPECT_FALSE(blockedHere(SIGINT));
    EXPECT_FALSE(blockedHere(SIGTERM));
    deferral.release();  // idempotent
  }
  EXPECT_FALSE(blockedHere(SIGTERM));
}

TEST_P(SignalInterceptionTest, WorksInsideADeferralAndDefersAgainAfterStop) {
  SignalDeferral deferral;
  auto interception = SignalInterception::start(Context::background());
  ASSERT_NE(interception, nullptr);
  EXPECT_FALSE(blockedHere(GetParam())) << "the interception receives the signals for its stretch";
  ASSERT_EQ(::raise(GetParam()), 0);
  EXPECT_TRUE(errorIs(interception->context().sleepFor(1min), ErrCanceled));
  interception->stop();
  EXPECT_TRUE(blockedHere(SIGINT));
  EXPECT_TRUE(blockedHere(SIGTERM));
  EXPECT_EQ(dispositionOf(GetParam()), SIG_DFL);
  ASSERT_EQ(::raise(GetParam()), 0);  // deferred again, not fatal
  EXPECT_TRUE(pendingHere(GetParam()));
  consume(GetParam());
}

TEST_P(SignalInterceptionTest, ASignalDeferredBeforeTheStartCancelsAtOnce) {
  SignalDeferral deferral;
  ASSERT_EQ(::raise(GetParam()), 0);
  auto interception = SignalInterception::start(Context::background());
  ASSERT_NE(interception, nullptr);
  EXPECT_TRUE(errorIs(interception->context().sleepFor(1min), ErrCanceled));
  EXPECT_FALSE(pendingHere(GetParam()));
}

TEST(SignalDeferralDeathTest, ADeferredSignalTakesItsDefaultEffectOnRelease) {
  EXPECT_EXIT(
      {
        SignalDeferral deferral;
        ::raise(SIGINT);
        std::fputs("handed back\n", stderr);
        deferral.release();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "handed back");
}

TEST(SignalDeferralDeathTest, AWriteToABrokenPipeFailsAndEndsTheProcessOnlyOnRelease) {
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0) std::exit(2);
        ::close(fds[0]);
        SignalDeferral deferral;
        const bool failed = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
        std::fputs(failed ? "write failed\n" : "write went through\n", stderr);
        deferral.release();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGPIPE), "write failed");
}

TEST(SignalDeferralDeathTest, AHandedOverDeferralLastsUntilReleaseDeferredSignals) {
  EXPECT_EXIT(
      {
        {
          SignalDeferral deferral;
          deferral.handOver();
        }
        ::raise(SIGTERM);
        std::fputs("result reported\n", stderr);
        releaseDeferredSignals();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "result reported");
}

}  // namespace
}  // namespace base
