#include "tools/re300-diag/reads.h"

#include <chrono>

#include <fmt/format.h>

#include <algorithm>

#include "internal/re300/reach.h"
#include "internal/re300/serial_device.h"

namespace re300diag {

const base::Error ErrNotRead = base::newError("not read: the card is unreachable");
const base::Error ErrSkipped = base::newError("skipped");

namespace {

using namespace std::chrono_literals;

constexpr base::Duration firstPause = 50ms;

// Whether another attempt of a failed read may fare better: only one whose
// frame never reached the card, or whose link broke before the answer, goes
// out again over the reopened port. An answer that did not decode would
// decode no better. A write that timed out or moved part of the frame is
// taken as the actuator commands take it: it went out on a live link and was
// not answered, as a card that stays silent is.
bool worthAnotherAttempt(const base::Error& err) { return re300::neverHeard(re300::reachOf(err)); }

// Whether a failed read failed on the link, rather than in what the card
// answered: it never reached the card, its link broke, or the card stayed
// silent for the read's whole time limit.
bool linkFailure(const base::Error& err) {
  return worthAnotherAttempt(err) || base::errorIs(err, base::ErrDeadlineExceeded);
}

}  // namespace

Reads::Reads(Card& card, int planned, bool progress, base::Context parent, base::Timekeeper& time)
    : card_(card), parent_(std::move(parent)), time_(time), progress_(progress && stderrIsTerminal()) {
  tally_.planned = planned;
}

void Reads::plan(int more) { tally_.planned += more; }

base::Error Reads::attempts(const Attempt& attempt) {
  const base::Clock::time_point deadline = time_.now() + card_.timeout();
  auto [ctx, cancel] = base::withDeadline(parent_, deadline);
  base::Duration pause = firstPause;
  base::Error err;
  for (int n = 1; n <= maxAttempts; ++n) {
    card_.link.reconnectNow();
    err = attempt(ctx);
    if (!err) break;
    // A read that used up its time has none left, and no attempt gets past
    // another process that holds the port.
    if (!worthAnotherAttempt(err) || ctx.done() || base::errorIs(err, re300::ErrPortBusy)) break;
    if (time_.now() + pause >= deadline) break;
    base::ignoreError(time_.sleepUntil(ctx, time_.now() + pause));
    pause *= 2;
  }
  cancel();
  return err;
}

base::Error Reads::read(std::string_view label, std::int32_t pid, const Attempt& attempt) {
  if (stopped() || std::ranges::find(tally_.skippedRequests, label) != tally_.skippedRequests.end()) {
    return notSent(label);
  }
  base::Error err = attempts(attempt);
  if (!err) {
    ++tally_.answered;
    unansweredInARow_.clear();
    counted();
    return err;
  }
  err = readFailed(err, label, pid, card_.timeout());
  if (base::errorIs(err, re300::ErrPortBusy)) {
    // Nothing went out: the read is not sent, as every one after it.
    tally_.busy = true;
    lastFailure_ = err;
    ++tally_.notRead;
    counted();
    return err;
  }
  const bool onTheLink = linkFailure(err);
  ++tally_.failed;
  if (!firstFailure_) firstFailure_ = err;
  lastFailure_ = err;
  if (onTheLink) {
    failedOnTheLink(label);
  } else {
    unansweredInARow_.clear();
  }
  counted();
  return err;
}

// A read not sent: the run has stopped, or the card answers no read of its
// request message.
base::Error Reads::notSent(std::string_view label) {
  if (!stopped()) {
    ++tally_.skipped;
    counted();
    return base::wrapWithText(base::join(ErrNotRead, ErrSkipped),
                              fmt::format("skipped: the card answers no {}", label));
  }
  ++tally_.notRead;
  counted();
  if (tally_.busy) return base::wrapWithText(ErrNotRead, "not read: the port is busy");
  return ErrNotRead;
}

// After unreachableAfter reads in a row that failed on the link, the card's
// status tells a card that ignores some requests from one that is gone.
void Reads::failedOnTheLink(std::string_view label) {
  unansweredInARow_.emplace_back(label);
  if (static_cast<int>(unansweredInARow_.size()) < unreachableAfter) return;
  if (!statusAnswers()) {
    tally_.unreachable = true;
    return;
  }
  const bool oneRequest = std::ranges::all_of(unansweredInARow_, [&](const std::string& l) { return l == label; });
  if (oneRequest) tally_.skippedRequests.emplace_back(label);
  unansweredInARow_.clear();
}

// The status read as a sign of life; not one of the run's reads.
bool Reads::statusAnswers() {
  return !attempts([&](const base::Context& ctx) {
    auto status = card_.link.reader().Status(ctx);
    return status ? base::Error() : status.error();
  });
}

// Valid only right after a read that returned no error, since it moves that read from answered to
// refused.
void Reads::refused() {
  --tally_.answered;
  ++tally_.refused;
}

void Reads::counted() { progress_.update(tally_.done(), tally_.planned); }

base::Error Reads::verdict() {
  progress_.finish();
  const int status = tally_.exitStatus();
  if (status == 0) {
    notice(tally_.summary());
    return base::Error();
  }
  base::Error cause = firstFailure_;
  if (tally_.busy) {
    cause = lastFailure_;
  } else if (tally_.unreachable) {
    cause = base::wrap(lastFailure_,
                       fmt::format("card unreachable after {} failed reads in a row; the last", unreachableAfter));
  }
  cause = withHint(cause, card_, !anyAnswered());
  for (const std::string& request : tally_.skippedRequests) {
    cause = base::join(cause, base::newError(fmt::format(
                                  "the card answered its status but no {} read: the rest of them were skipped", request)));
  }
  return withExitStatus(base::join(cause, base::newError(tally_.summary())), status);
}

}  // namespace re300diag
