// The reads of one run over the card's link (info, dump, read), made so that
// a glitch spoils no more than the reads it overlaps:
//
// - every attempt may open the port at once: a read-only program has no
//   poller to pace, so the transport's reconnect delay never holds a read
//   back ("serial reconnect deferred" never reaches the output); the port
//   reopened is the adapter the run first opened (openCard);
// - a read whose frame never reached the card, or whose link broke before
//   the answer came (re300::neverHeard), is tried again after a short pause (50 ms, doubling), at
//   most maxAttempts times, all within the read's time limit;
// - once unreachableAfter reads in a row have failed on the link (no answer,
//   the port gone), the card is asked for its status: when it answers, it is
//   there and only ignores those requests (older firmware ignores what it
//   does not know), so the run goes on, and when the failed reads were all of
//   one request message, the reads of that message still to come are
//   skipped; when the status goes unanswered too, the card is taken as
//   unreachable: the run stops and the reads left are counted as not read,
//   instead of each failing alike;
// - a port held by another process stops the run at once (its error names
//   the holder): no attempt can get through, and the card is not to blame.
//
// The reads are counted for the run's verdict (verdict.h) and shown as
// progress when standard error is a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/timekeeper.h"
#include "tools/re300-diag/card.h"
#include "tools/re300-diag/console.h"
#include "tools/re300-diag/verdict.h"

namespace re300diag {

inline constexpr int maxAttempts = 5;
inline constexpr int unreachableAfter = 3;

// The error of a read that was not sent because the card had been found
// unreachable: "not read: the card is unreachable"; the reads not sent for
// another reason carry it too (errorIs) with their own text: "not read: the
// port is busy", "skipped: the card answers no GetSensorStatusRequest".
extern const base::Error ErrNotRead;
// Marks (errorIs) a read skipped because the card answers no read of its
// request message; it also carries ErrNotRead.
extern const base::Error ErrSkipped;

class Reads {
 public:
  // One attempt of a read: sends it under ctx (whose deadline is the read's)
  // and returns the exchange's outcome.
  using Attempt = std::function<base::Error(const base::Context& ctx)>;

  // planned: the reads the run means to make; plan() adds more. progress:
  // whether to show it (on a terminal only). parent's cancellation (a signal
  // of -watch) ends a read and its attempts. time: the clock that the reads'
  // time limits and pauses are counted on (a fake one in unit tests).
  Reads(Card& card, int planned, bool progress = true, base::Context parent = base::Context::background(),
        base::Timekeeper& time = base::realTime());

  void plan(int more);

  // Makes one read of the request named label with identifier pid: no error
  // when the card answered; the read's failure (readFailed's wording); or,
  // without sending, an error marked ErrNotRead once the run has stopped
  // (and ErrSkipped for a request the card was found to answer no read of).
  base::Error read(std::string_view label, std::int32_t pid, const Attempt& attempt);
  // The read that just answered carried the card's refusal (result false).
  void refused();

  const Tally& tally() const { return tally_; }
  bool stopped() const { return tally_.unreachable || tally_.busy; }
  // Whether anything on the link answered in this run.
  bool anyAnswered() const { return tally_.answered + tally_.refused > 0; }

  // Ends the run. When no read failed: the summary goes to standard error
  // and no error comes back. Otherwise the error to return: the first
  // failure (or why the card was taken as unreachable), the hint when nothing
  // answered, and the summary last, with the verdict's exit status.
  base::Error verdict();

 private:
  base::Error attempts(const Attempt& attempt);
  void counted();
  base::Error notSent(std::string_view label);
  void failedOnTheLink(std::string_view label);
  bool statusAnswers();

  Card& card_;
  base::Context parent_;
  base::Timekeeper& time_;
  Tally tally_;
  Progress progress_;
  // The request messages of the reads that failed on the link in a row.
  std::vector<std::string> unansweredInARow_;
  base::Error firstFailure_;
  base::Error lastFailure_;
};

}  // namespace re300diag
