#include "tools/envobench/actuator_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "internal/opening/controller.h"
#include "internal/re300/reach.h"

namespace envobench {

void waitForRestore(base::Duration duration, std::ostream& output, base::Timekeeper& time) {
  if (time.waitForStopSignal(time.now() + duration)) {
    output << "Interrupted; restoring immediately.\n";
    output.flush();
  }
}

ActuatorSession::ActuatorSession(HandBack plan, const opening::Controller* card, std::ostream& notices,
                                 base::Duration window, base::Timekeeper& time)
    : card_(card), notices_(notices), window_(window), time_(time), plan_(std::move(plan)) {
  hold_.emplace();
}

ActuatorSession::~ActuatorSession() {
  try {
    base::ignoreError(finish());
  } catch (...) {
    // Leaving by an exception already; the attempt's own failure adds nothing.
  }
  // Still blocked: the program lets the signals go once its result is out.
  if (hold_) hold_->handOver();
}

base::Error ActuatorSession::handBack() {
  if (handedBack_ || attemptsMade_ >= plan_.attempts) return base::Error();
  while (true) {
    // The attempt goes out at once, whatever the reconnect delay, and only to
    // the adapter of the card that was tested: handing the actuator "back"
    // to another card would leave the tested one under manual control.
    if (card_ != nullptr) {
      card_->followTestedAdapter();
      card_->reconnectNow();
    }
    base::Error err = plan_.send();
    if (!err) {
      ++attemptsMade_;
      handedBack_ = true;
      if (waited_) {
        notices_ << fmt::format("envobench: the card took back {}\n", plan_.actuator);
        notices_.flush();
      }
      return err;
    }
    // Only a card that answered, or stayed silent on a live link, spends
    // the attempt.
    if (!re300::neverHeard(re300::reachOf(err)) || !waitForCard()) {
      ++attemptsMade_;
      return err;
    }
  }
}

// After an attempt that could not reach the card: waits for the next one.
// False once the window is over or a stop signal gave up.
bool ActuatorSession::waitForCard() {
  if (gaveUp_) return false;
  const auto now = time_.now();
  if (!windowEnd_) {
    windowEnd_ = now + window_;
    waited_ = true;
    notices_ << fmt::format("envobench: waiting up to {} for the card to take back {}; Ctrl-C to give up\n",
                            base::formatDuration(window_), plan_.actuator);
    notices_.flush();
  }
  if (now >= *windowEnd_ || time_.waitForStopSignal(std::min(now + cardRetryPause, *windowEnd_))) {
    gaveUp_ = true;
    return false;
  }
  return true;
}

void ActuatorSession::forgo() { handedBack_ = true; }

void ActuatorSession::oweOneAtMost() { plan_.attempts = std::min(plan_.attempts, attemptsMade_ + 1); }

void ActuatorSession::nothingTaken() { nothingTaken_ = true; }

void ActuatorSession::doubt() { doubted_ = true; }

void ActuatorSession::waitForRestore(base::Duration duration, std::ostream& output) {
  envobench::waitForRestore(duration, output, time_);
}

const base::Context& ActuatorSession::stopContext() {
  if (!interception_) {
    interception_ = base::SignalInterception::start(base::Context::background(), base::StopSignals::ending);
  }
  return interception_->context();
}


base::Error ActuatorSession::finish(const base::Error& commandErr) {
  if (finished_) return base::Error();
  finished_ = true;
  // Whether a stop signal ended the command, as it left it.
  stoppedBySignal_ = commandErr && interception_ && interception_->signalled();
  base::Error errs;
  while (!handedBack_ && attemptsMade_ < plan_.attempts) {
    base::Error err = handBack();
    if (err && plan_.guardContext) err = base::wrap(err, plan_.guardContext(commandErr));
    // A second attempt refused as the first was adds nothing.
    if (err && !(errs && errs.text().ends_with(err.text()))) errs = base::join(errs, err);
  }
  // Signals after the first that cancelled the command are absorbed.
  if (interception_) interception_->stop();
  return errs;
}

bool ActuatorSession::mayBeLeftManual() const {
  return finished_ && !nothingTaken_ && (!handedBack_ || doubted_);
}

std::string ActuatorSession::notice() const {
  if (!finished_) return std::string();
  if (mayBeLeftManual()) {
    return fmt::format(
        "{} may still be under manual control: run the test again once the card answers, or power-cycle the card",
        plan_.actuator);
  }
  if (attemptsMade_ > 0 && !plan_.handedBackNotice.empty() && stoppedBySignal_) return plan_.handedBackNotice;
  return std::string();
}

}  // namespace envobench
