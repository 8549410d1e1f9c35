/*
 * Checks how contexts end: whether a cancel, the parent or a deadline sets the error, that the
 * first reason stays, and that sleeps stop early. A missed wake-up would show as a one-hour stall.
 */
#include "internal/base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg = Context::background();
  EXPECT_FALSE(bg.err());
  EXPECT_FALSE(bg.deadline());
  EXPECT_FALSE(bg.sleepFor(1ms));
}

TEST(Context, CancelEndsTheContextAndItsChildrenButNotItsParent) {
  auto [parent, cancelParent] = withCancel(Context::background());
  auto [child, cancelChild] = withCancel(parent);
  cancelChild();
  EXPECT_TRUE(errorIs(child.err(), ErrCanceled));
  EXPECT_EQ(child.err().text(), "context canceled");
  EXPECT_FALSE(parent.err());
  auto [other, cancelOther] = withCancel(parent);
  cancelParent();
  // Cancelling parent writes nothing into other; err() finds the error by asking the parent and
  // then keeps it.
  EXPECT_TRUE(errorIs(other.err(), ErrCanceled));
  cancelOther();  // idempotent
  EXPECT_TRUE(errorIs(other.err(), ErrCanceled));
}

TEST(Context, DeadlineIsTheEarlierOfParentsAndOwn) {
  Clock::time_point now = Clock::now();
  auto [parent, cancelParent] = withDeadline(Context::background(), now + 1h);
  auto [earlier, c1] = withDeadline(parent, now + 1min);
  auto [later, c2] = withDeadline(parent, now + 2h);
  EXPECT_EQ(*earlier.deadline(), now + 1min);
  EXPECT_EQ(*later.deadline(), now + 1h);
}

TEST(Context, PassedDeadlineReadsDeadlineExceeded) {
  auto [ctx, cancel] = withTimeout(Context::background(), -1s);
  EXPECT_TRUE(errorIs(ctx.err(), ErrDeadlineExceeded));
  EXPECT_EQ(ctx.err().text(), "context deadline exceeded");
  // cancel checks the deadline before storing its own error, so the result would be the same
  // without the err() calls above.
  cancel();  // the first reason stays
  EXPECT_TRUE(errorIs(ctx.err(), ErrDeadlineExceeded));
}

TEST(Context, SleepEndsEarlyWhenCancelledFromAnotherThread) {
  auto [ctx, cancel] = withCancel(Context::background());
  // The cancel may run before or after the sleep begins; both orders must end in ErrCanceled.
  std::thread canceller([cancel = cancel] { cancel(); });
  Error e = ctx.sleepFor(1h);
  canceller.join();
  EXPECT_TRUE(errorIs(e, ErrCanceled));
}

TEST(Context, SleepEndsAtTheDeadline) {
  auto [ctx, cancel] = withTimeout(Context::background(), 20ms);
  EXPECT_TRUE(errorIs(ctx.sleepFor(1h), ErrDeadlineExceeded));
}

TEST(Context, HugeTimeoutMeansNoDeadline) {
  // Adding this timeout to the current time would overflow, so withTimeout falls back to
  // withCancel.
  auto [ctx, cancel] = withTimeout(Context::background(), Duration::max());
  EXPECT_FALSE(ctx.err());
  EXPECT_FALSE(ctx.deadline());
}

}  // namespace
}  // namespace base
