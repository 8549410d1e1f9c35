#include "tools/re300-diag/reads.h"

#include <chrono>

#include <fmt/format.h>

#include "internal/re300/reach.h"

namespace re300diag {

const base::Error ErrNotRead = base::newError("not read: the card is unreachable");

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
bool failedOnTheLink(const base::Error& err) {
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
    // A read that used up its time has none left.
    if (!worthAnotherAttempt(err) || ctx.done()) break;
    if (time_.now() + pause >= deadline) break;
    base::ignoreError(time_.sleepUntil(ctx, time_.now() + pause));
    pause *= 2;
  }
  cancel();
  return err;
}

base::Error Reads::read(std::string_view label, std::int32_t pid, const Attempt& attempt) {
  if (stopped()) {
    ++tally_.notRead;
    counted();
    return ErrNotRead;
  }
  base::Error err = attempts(attempt);
  if (!err) {
    ++tally_.answered;
    linkFailuresInARow_ = 0;
    counted();
    return err;
  }
  const bool onTheLink = failedOnTheLink(err);
  err = readFailed(err, label, pid, card_.timeout());
  ++tally_.failed;
  if (!firstFailure_) firstFailure_ = err;
  lastFailure_ = err;
  linkFailuresInARow_ = onTheLink ? linkFailuresInARow_ + 1 : 0;
  if (linkFailuresInARow_ >= unreachableAfter) tally_.unreachable = true;
  counted();
  return err;
}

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
  if (tally_.unreachable) {
    cause = base::wrap(lastFailure_,
                       fmt::format("card unreachable after {} failed reads in a row; the last", unreachableAfter));
  }
  if (!anyAnswered()) cause = withHint(cause, card_.settings);
  return withExitStatus(base::join(cause, base::newError(tally_.summary())), status);
}

}  // namespace re300diag
