#include "tools/envobench/actuator_session.h"

#include <thread>
#include <utility>

#include "internal/base/context.h"

namespace envobench {

void waitForRestore(base::Duration duration, std::ostream& output) {
  if (base::waitForStopSignal(base::Clock::now() + duration)) {
    output << "Interrupted; restoring immediately.\n";
    output.flush();
  }
}

ActuatorSession::ActuatorSession(std::function<base::Error()> handBack, int attempts, ReconnectTime reconnectAt)
    : handBack_(std::move(handBack)), attempts_(attempts), reconnectAt_(std::move(reconnectAt)) {}

ActuatorSession::~ActuatorSession() {
  try {
    finish();
  } catch (...) {
    // Leaving by an exception already; the attempt's own failure adds nothing.
  }
  if (hold_) hold_->release();
}

void ActuatorSession::begin() {
  if (begun_) return;
  hold_.emplace();
  begun_ = true;
}

base::Error ActuatorSession::handBack() {
  if (!begun_ || handedBack_ || attemptsMade_ >= attempts_) return base::Error();
  ++attemptsMade_;
  waitForLink();
  base::Error err = handBack_();
  handedBack_ = !err;
  return err;
}

void ActuatorSession::forgo() { handedBack_ = true; }

void ActuatorSession::waitForRestore(base::Duration duration, std::ostream& output) {
  envobench::waitForRestore(duration, output);
}

void ActuatorSession::finish() {
  if (finished_) return;
  finished_ = true;
  (void)handBack();
}

void ActuatorSession::handOver() {
  if (hold_) hold_->handOver();
  hold_.reset();
}

void ActuatorSession::waitForLink() const {
  if (!reconnectAt_) return;
  const auto at = reconnectAt_();
  if (!at) return;
  const auto left = *at - std::chrono::system_clock::now();
  if (left <= std::chrono::system_clock::duration::zero()) return;
  // The held signals cannot cut this short: the hand-back comes first. A
  // millisecond more leaves the delay behind whatever the clocks' grain.
  const auto wait = std::min<base::Duration>(std::chrono::duration_cast<base::Duration>(left) +
                                                 std::chrono::milliseconds(1),
                                             linkWaitLimit);
  std::this_thread::sleep_for(wait);
}

}  // namespace envobench
