/*
 * Checks that reachOf sorts a failed command by the marks on its error, including marks buried
 * under added context, and that mayHaveActed and neverHeard give the right answer for each Reach
 * value.
 */
#include "internal/re300/reach.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/re300/client.h"

namespace re300 {
namespace {

struct ReachCase {
  std::string name;
  base::Error err;
  Reach want;
};

// The marks survive the wraps that the commands add, and a refusal wins over
// a mark it was joined with.
TEST(ReachOf, TheMarksOnAnErrorThroughItsWraps) {
  // The text speaks of a deadline but the error carries no mark, so it must come out as
  // unanswered: marks decide, not wording.
  const base::Error silent = base::newError("awaiting PID 72: context deadline exceeded");
  const ReachCase cases[] = {
      {"notWritten", notWritten(base::newError("open /dev/ttyUSB0: no such file")), Reach::notSent},
      {"notWrittenWrapped", base::wrap(notWritten(base::newError("port busy")), "restore heater relay"),
       Reach::notSent},
      {"linkLost", base::wrap(linkLost(base::newError("read: Input/output error")), "return fan 2"),
       Reach::linkLost},
      {"fanRefusal", base::wrap(ErrFanCommandRejected, "return fan 2 to automatic control"), Reach::refused},
      {"relayRefusal", refused(base::newError("RE300 rejected HEATER relay command")), Reach::refused},
      {"silence", base::wrap(silent, "restore heater relay"), Reach::unanswered},
      {"unmarked", base::newError("bad frame"), Reach::unanswered},
  };
  for (const ReachCase& c : cases) {
    EXPECT_EQ(reachOf(c.err), c.want) << c.name;
  }
}

// linkLost is true for both questions, since the command may have arrived although no answer came.
// refused is false for both, since the card was heard and changed nothing.
TEST(ReachOf, WhatEachAnswerMeansForTheCard) {
  EXPECT_FALSE(mayHaveActed(Reach::notSent));
  EXPECT_TRUE(mayHaveActed(Reach::linkLost));
  EXPECT_FALSE(mayHaveActed(Reach::refused));
  EXPECT_TRUE(mayHaveActed(Reach::unanswered));
  EXPECT_TRUE(neverHeard(Reach::notSent));
  EXPECT_TRUE(neverHeard(Reach::linkLost));
  EXPECT_FALSE(neverHeard(Reach::refused));
  EXPECT_FALSE(neverHeard(Reach::unanswered));
}

// The refusal keeps its text and its own sentinel.
TEST(ReachOf, ARefusalKeepsItsTextAndSentinel) {
  EXPECT_EQ(ErrFanCommandRejected.text(), "RE300 rejected fan debug-speed command");
  // The specific sentinel must still be found beneath a wrap, not just the general ErrRefused
  // mark.
  EXPECT_TRUE(base::errorIs(base::wrap(ErrFanCommandRejected, "x"), ErrFanCommandRejected));
}

}  // namespace
}  // namespace re300
