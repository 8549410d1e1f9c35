// The pace of -watch: a stall skips the ticks it missed instead of making
// them up in a burst.
#include "tools/re300-diag/watch.h"

#include <gtest/gtest.h>

#include <chrono>

namespace re300diag {
namespace {

using namespace std::chrono_literals;

TEST(NextTick, SkipsMissedTicksAndKeepsTheGrid) {
  const base::Clock::time_point t0{};
  struct Case {
    const char* name;
    base::Clock::duration now;  // since t0, the last tick
    base::Clock::duration want;
  };
  for (const Case& c : {
           Case{"OnTime", 100ms, 500ms},
           Case{"JustBeforeTheTick", 499ms, 500ms},
           Case{"OnTheTick", 500ms, 1000ms},
           Case{"StalledThreeTicks", 1700ms, 2000ms},
           Case{"StalledLong", 60s + 1ms, 60500ms},
       }) {
    EXPECT_EQ(nextTick(t0, 500ms, t0 + c.now) - t0, c.want) << c.name;
  }
}

TEST(WatchFigures, OneLineToTheMillisecond) {
  EXPECT_EQ((WatchFigures{12, 1, 6021499us}).line(), "watch: 12 polls, 1 failed, 6.021s");
  EXPECT_EQ((WatchFigures{1, 0, 999us}).line(), "watch: 1 poll, 0 failed, 0s");
  EXPECT_EQ((WatchFigures{0, 0, 90s}).line(), "watch: 0 polls, 0 failed, 1m30s");
}

}  // namespace
}  // namespace re300diag
