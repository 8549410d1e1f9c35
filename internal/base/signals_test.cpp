#include "internal/base/signals.h"

#include <signal.h>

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

}  // namespace
}  // namespace base
