#include "internal/base/timekeeper.h"

#include "internal/base/signals.h"

namespace base {

namespace {

class RealTime final : public Timekeeper {
 public:
  Clock::time_point now() override { return Clock::now(); }
  Error sleepUntil(const Context& ctx, Clock::time_point until) override { return ctx.sleepUntil(until); }
  bool waitForStopSignal(Clock::time_point until) override { return base::waitForStopSignal(until); }
  bool waitForStopSignalPastHangUp(Clock::time_point until) override {
    return base::waitForStopSignalPastHangUp(until);
  }
};

}  // namespace

Timekeeper& realTime() {
  static RealTime real;
  return real;
}

}  // namespace base
