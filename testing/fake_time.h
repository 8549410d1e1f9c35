// A clock for the unit tests of code that paces itself: it starts at the
// steady clock's time and moves only when the code waits, at once and by the
// whole wait, so that a window of seconds runs in no time. Each wait is kept
// (its length), to check the pacing.
#pragma once

#include <algorithm>
#include <vector>

#include "internal/base/timekeeper.h"

namespace testsupport {

class FakeTime final : public base::Timekeeper {
 public:
  base::Clock::time_point now() override { return now_; }

  base::Error sleepUntil(const base::Context& ctx, base::Clock::time_point until) override {
    if (base::Error err = ctx.err()) return err;
    advanceTo(until);
    return ctx.err();
  }

  // A stop signal arrives during the wait numbered signalAtWait (from 1),
  // when set: that wait ends at once.
  bool waitForStopSignal(base::Clock::time_point until) override {
    if (signalAtWait > 0 && static_cast<int>(waits.size()) + 1 == signalAtWait) {
      waits.push_back(base::Duration::zero());
      return true;
    }
    advanceTo(until);
    return false;
  }

  std::vector<base::Duration> waits;
  int signalAtWait = 0;

 private:
  void advanceTo(base::Clock::time_point until) {
    waits.push_back(std::max(until - now_, base::Duration::zero()));
    now_ = std::max(now_, until);
  }

  base::Clock::time_point now_ = base::Clock::now();
};

}  // namespace testsupport
