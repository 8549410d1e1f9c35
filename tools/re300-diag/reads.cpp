/*
 * Runs each read as a series of attempts under one deadline and books its outcome in a tally. read
 * makes the attempts, counts the result and tracks link failures in a row; once these mark the
 * card unreachable, later reads return without sending. verdict comes after the last read and
 * turns the tally and the kept errors into the run's result.
 */
#include "tools/re300-diag/reads.h"

#include <chrono>

#include <fmt/format.h>

#include "internal/re300/transport.h"

namespace re300diag {

const base::Error ErrNotRead = base::newError("not read: the card is unreachable");

namespace {

using namespace std::chrono_literals;

constexpr base::Duration firstPause = 50ms;

}  // namespace

Reads::Reads(Card& card, int planned, bool progress, base::Context parent)
    : card_(card), parent_(std::move(parent)), progress_(progress && stderrIsTerminal()) {
  tally_.planned = planned;
}

void Reads::plan(int more) { tally_.planned += more; }

base::Error Reads::attempts(const Attempt& attempt) {
  // One deadline covers the attempts and the pauses between them, so a retry gets only the time
  // the earlier ones left.
  const base::Clock::time_point deadline = base::Clock::now() + card_.timeout();
  auto [ctx, cancel] = base::withDeadline(parent_, deadline);
  base::Duration pause = firstPause;
  base::Error err;
  for (int n = 1; n <= maxAttempts; ++n) {
    card_.link.reconnectNow();
    err = attempt(ctx);
    if (!err) break;
    // Only a frame that never reached the card, or a link that broke before
    // the answer, is worth another attempt; an answer that did not decode
    // would decode no better, and a read that used up its time has none left.
    const bool linkFailed = base::errorIs(err, re300::ErrNotWritten) || card_.link.linkDropped();
    if (!linkFailed || ctx.done()) break;
    if (base::Clock::now() + pause >= deadline) break;
    base::ignoreError(ctx.sleepFor(pause));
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
  // Judged on the attempt's own error, before readFailed rewords it. A timeout counts here, though
  // attempts gives it no retry.
  const bool onTheLink = base::errorIs(err, re300::ErrNotWritten) || card_.link.linkDropped() ||
                         base::errorIs(err, base::ErrDeadlineExceeded);
  err = readFailed(err, label, pid, card_.timeout());
  ++tally_.failed;
  if (!firstFailure_) firstFailure_ = err;
  lastFailure_ = err;
  // A failure that is not on the link resets the count as an answer does: two timeouts, a decode
  // error and another timeout leave 1, not 3.
  linkFailuresInARow_ = onTheLink ? linkFailuresInARow_ + 1 : 0;
  if (linkFailuresInARow_ >= unreachableAfter) tally_.unreachable = true;
  counted();
  return err;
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
  if (tally_.unreachable) {
    cause = base::wrap(lastFailure_,
                       fmt::format("card unreachable after {} failed reads in a row; the last", unreachableAfter));
  }
  if (!anyAnswered()) cause = withHint(cause, card_.settings);
  return withExitStatus(base::join(cause, base::newError(tally_.summary())), status);
}

}  // namespace re300diag
