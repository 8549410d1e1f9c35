#include "tools/envobench/actuator_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "internal/opening/controller.h"
#include "internal/re300/reach.h"
#include "internal/re300/serial_device.h"
#include "tools/envobench/hand_back_record.h"

namespace envobench {

bool waitForRestore(base::Duration duration, std::ostream& output, base::Timekeeper& time) {
  if (!time.waitForStopSignal(time.now() + duration)) return false;
  output << "Interrupted; restoring immediately.\n";
  output.flush();
  return true;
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
    if (base::Error err = checkCard()) {
      // Nothing was sent to a card that did not show it is the one tested:
      // one that could not be reached, or another card, is waited for; one
      // that stayed silent on a live link spends the attempt.
      lastErr_ = err;
      if (re300::neverHeard(re300::reachOf(err)) && waitForCard()) continue;
      ++attemptsMade_;
      return err;
    }
    base::Error err = plan_.send();
    lastErr_ = err;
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
  // A terminal or SSH session that went away (SIGHUP) leaves nobody to
  // wait for: the window goes on; every other stop signal gives up.
  if (now >= *windowEnd_ || time_.waitForStopSignalPastHangUp(std::min(now + cardRetryPause, *windowEnd_))) {
    gaveUp_ = true;
    return false;
  }
  return true;
}

// The card at a port about to be opened must be the expected one.
base::Error ActuatorSession::checkCard() {
  if (card_ == nullptr || !expected_ || !expected_->known() || card_->portOpen()) return base::Error();
  auto identity = readCardIdentity(*card_);
  if (identity && *identity == *expected_) return base::Error();
  // The port stays closed, so the next attempt reads the identity again.
  const std::string device = card_->portName();
  card_->dropPortNow();
  if (!identity) {
    return base::wrap(identity.error(), fmt::format("check the card before handing back {}", plan_.actuator));
  }
  metOtherCard_ = true;
  return re300::notWritten(base::newError(fmt::format("{} holds {}, not the tested {}: nothing sent", device,
                                                      handback::describeCard(*identity, device),
                                                      handback::describeCard(*expected_, device))));
}

void ActuatorSession::expectCard(handback::CardIdentity identity) { expected_ = std::move(identity); }

void ActuatorSession::keepRecord(std::unique_ptr<HandBackRecord> record) {
  if (record && !expected_) expected_ = record->identity();
  record_ = std::move(record);
}

void ActuatorSession::forgo() { handedBack_ = true; }

void ActuatorSession::oweOneAtMost() { plan_.attempts = std::min(plan_.attempts, attemptsMade_ + 1); }

void ActuatorSession::nothingTaken() { nothingTaken_ = true; }

void ActuatorSession::doubt() { doubted_ = true; }

void ActuatorSession::waitForRestore(base::Duration duration, std::ostream& output) {
  if (envobench::waitForRestore(duration, output, time_)) interrupted_ = true;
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
  // What the record tells is no longer owed once the card took it (and a
  // check after it did not doubt it); otherwise it stays for a later run.
  if (record_ && !mayBeLeftManual()) record_->remove();
  return errs;
}

bool ActuatorSession::mayBeLeftManual() const {
  return finished_ && !nothingTaken_ && (!handedBack_ || doubted_);
}

std::string ActuatorSession::notice() const {
  if (!finished_) return std::string();
  if (mayBeLeftManual()) {
    // Another program holding the port is not the card's fault: the card
    // may well answer once the port is free.
    if (lastErr_ && base::errorIs(lastErr_, re300::ErrPortBusy)) {
      return fmt::format("{} may still be under manual control: {}: another program holds the port, and the card "
                         "may still answer; stop that program, then run envobench recover with this -config",
                         plan_.actuator, lastErr_.text());
    }
    if (metOtherCard_ && expected_) {
      return fmt::format(
          "{} of {} may still be under manual control: run the test again once the card answers, or power-cycle "
          "the card",
          plan_.actuator, handback::describeCard(*expected_, card_ != nullptr ? card_->portName() : ""));
    }
    return fmt::format(
        "{} may still be under manual control: run the test again once the card answers, or power-cycle the card",
        plan_.actuator);
  }
  if (attemptsMade_ > 0 && !plan_.handedBackNotice.empty() && stoppedBySignal_) return plan_.handedBackNotice;
  return std::string();
}

}  // namespace envobench
