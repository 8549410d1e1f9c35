#include "tools/envobench/actuator_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "internal/opening/controller.h"
#include "internal/re300/transport.h"

namespace envobench {

void waitForRestore(base::Duration duration, std::ostream& output) {
  if (base::waitForStopSignal(base::Clock::now() + duration)) {
    output << "Interrupted; restoring immediately.\n";
    output.flush();
  }
}

ActuatorSession::ActuatorSession(const opening::Controller* card, std::ostream& notices, base::Duration window)
    : card_(card), notices_(notices), window_(window) {}

ActuatorSession::~ActuatorSession() {
  try {
    base::ignoreError(finish());
  } catch (...) {
    // Leaving by an exception already; the attempt's own failure adds nothing.
  }
  // Still blocked: the program lets the signals go once its result is out.
  if (hold_) hold_->handOver();
}

void ActuatorSession::begin(HandBack plan) {
  if (begun_) return;
  plan_ = std::move(plan);
  hold_.emplace();
  begun_ = true;
}

base::Error ActuatorSession::handBack() {
  if (!begun_ || handedBack_ || attemptsMade_ >= plan_.attempts) return base::Error();
  while (true) {
    if (card_ != nullptr) card_->reconnectNow();
    base::Error err = plan_.send();
    if (!err) {
      ++attemptsMade_;
      handedBack_ = true;
      return err;
    }
    // Only a frame that never reached the line leaves the attempt unspent.
    if (!base::errorIs(err, re300::ErrNotWritten) || !waitForCard()) {
      ++attemptsMade_;
      return err;
    }
  }
}

// After an attempt that could not reach the card: waits for the next one.
// False once the window is over or a stop signal gave up.
bool ActuatorSession::waitForCard() {
  if (gaveUp_) return false;
  const auto now = base::Clock::now();
  if (!windowEnd_) {
    windowEnd_ = now + window_;
    notices_ << fmt::format("envobench: waiting up to {} for the card to take back {}; Ctrl-C to give up\n",
                            base::formatDuration(window_), plan_.actuator);
    notices_.flush();
  }
  if (now >= *windowEnd_ || base::waitForStopSignal(std::min(now + cardRetryPause, *windowEnd_))) {
    gaveUp_ = true;
    return false;
  }
  return true;
}

void ActuatorSession::forgo() { handedBack_ = true; }

void ActuatorSession::waitForRestore(base::Duration duration, std::ostream& output) {
  envobench::waitForRestore(duration, output);
}

const base::Context& ActuatorSession::stopContext() {
  if (!interception_) {
    interception_ = base::SignalInterception::start(base::Context::background(), base::StopSignals::terminal);
  }
  return interception_->context();
}

base::Error ActuatorSession::finish() {
  if (finished_) return base::Error();
  finished_ = true;
  base::Error err = handBack();
  if (err && !plan_.guardContext.empty()) err = base::wrap(err, plan_.guardContext);
  // Signals after the first that cancelled the command are absorbed.
  if (interception_) interception_->stop();
  return err;
}

std::string ActuatorSession::leftOutNotice() const {
  if (!begun_ || !finished_ || handedBack_) return std::string();
  return fmt::format(
      "{} may still be under manual control: run the test again once the card answers, or power-cycle the card",
      plan_.actuator);
}

}  // namespace envobench
