// Whether a failed command reached the card, decided once from the marks that
// the transport and the client put on its error. The actuator session (may a
// hand-back attempt count, is a hand-back owed), the fan test and
// re300-diag's reads (ride over a glitch, or give up) all ask this one rule.
#pragma once

#include "internal/base/error.h"
#include "internal/re300/transport.h"

namespace re300 {

// Recognisable (errorIs) in the error of a command that the card answered
// with a refusal: it was heard and changed nothing. The error's text is its
// cause's; ErrRefused only marks it.
inline const base::Error ErrRefused = base::newError("refused by the card");

// cause, marked with ErrRefused; its text stays cause's.
inline base::Error refused(const base::Error& cause) {
  if (!cause) return cause;
  return base::wrapWithText(base::join(cause, ErrRefused), cause.text());
}

enum class Reach {
  // The frame never went out (ErrNotWritten): no port, port busy, device
  // gone, transport closed. The card changed nothing; an attempt over a
  // reopened link may reach it.
  notSent,
  // The link went away under the exchange (ErrLinkLost): what was written
  // may or may not have arrived. An attempt over a reopened link may reach
  // the card.
  linkLost,
  // The card answered with a refusal (ErrRefused): it changed nothing.
  refused,
  // Anything else: the frame went out on a live link and no acceptance came
  // back (silence, a garbled or unexpected answer).
  unanswered,
};

// What err says of the card. An error with no mark is unanswered.
inline Reach reachOf(const base::Error& err) {
  if (base::errorIs(err, ErrRefused)) return Reach::refused;
  if (base::errorIs(err, ErrNotWritten)) return Reach::notSent;
  if (base::errorIs(err, ErrLinkLost)) return Reach::linkLost;
  return Reach::unanswered;
}

// Whether the card may have carried out the command that failed so.
inline bool mayHaveActed(Reach r) { return r == Reach::linkLost || r == Reach::unanswered; }

// Whether the card was never heard from, so that the same command over a
// reopened link is a new chance rather than a repeat the card answered.
inline bool neverHeard(Reach r) { return r == Reach::notSent || r == Reach::linkLost; }

}  // namespace re300
