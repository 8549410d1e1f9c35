// The sweep's progress: its text and its estimate of the time left.
#include "tools/envobench/sweep_progress.h"

#include <gtest/gtest.h>

namespace envobench {
namespace {

using namespace std::chrono_literals;

TEST(SweepProgress, TheTextNamesTheStepTheTotalThePercentAndTheTimeLeft) {
  EXPECT_EQ(sweepProgressText(3, 20, 15, 72s), "envobench: fan-sweep step 3 of 20, fans at 15%, about 1m12s left");
  // Rounded up to the second.
  EXPECT_EQ(sweepProgressText(20, 20, 100, 4001ms), "envobench: fan-sweep step 20 of 20, fans at 100%, about 5s left");
}

TEST(SweepProgress, TheTimeLeftFollowsTheStepsSoFar) {
  struct Case {
    std::int64_t step;
    std::int64_t total;
    base::Duration elapsed;
    base::Duration settle;
    base::Duration want;
  };
  for (const Case& c : {
           Case{1, 20, 0s, 4s, 80s},        // before any step: the settle time per step
           Case{2, 20, 5s, 4s, 95s},        // one step took 5 s: 19 more of them
           Case{11, 20, 45s, 4s, 45s},      // ten took 4.5 s each, ten to go
           Case{20, 20, 95s, 4s, 5s},       // the last
           Case{21, 20, 100s, 4s, 0s},      // past the end
           Case{1, 1, 0s, 500ms, 500ms},    // one row
       }) {
    SCOPED_TRACE(::testing::Message() << "step " << c.step << " of " << c.total);
    EXPECT_EQ(sweepTimeLeft(c.step, c.total, c.elapsed, c.settle), c.want);
  }
}

}  // namespace
}  // namespace envobench
