// The clock and the waits of a unit that paces itself (a hand-back that
// keeps trying a card for a window, reads retried after growing pauses), as
// one seam: production asks the steady clock and really waits; a test gives
// a fake whose waits move its own clock on at once, so that a 30 s window
// runs in no time and the pacing is checked to the millisecond.
#pragma once

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace base {

class Timekeeper {
 public:
  virtual ~Timekeeper() = default;
  // The steady clock's time.
  virtual Clock::time_point now() = 0;
  // Waits until `until` or until ctx ends, whichever is first; ctx's error
  // when it ended the wait (Context::sleepUntil).
  virtual Error sleepUntil(const Context& ctx, Clock::time_point until) = 0;
  // Waits until `until` or until a stop signal arrives; whether one did
  // (waitForStopSignal, signals.h).
  virtual bool waitForStopSignal(Clock::time_point until) = 0;
  // The same, but a SIGHUP does not end the wait and stays held
  // (waitForStopSignalPastHangUp, signals.h). A fake's signals are its
  // waitForStopSignal's.
  virtual bool waitForStopSignalPastHangUp(Clock::time_point until) { return waitForStopSignal(until); }
};

// The steady clock and real waits; one for the whole process.
Timekeeper& realTime();

}  // namespace base
