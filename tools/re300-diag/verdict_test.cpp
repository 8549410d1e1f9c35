// The verdict of a run of many reads: its summary line and the exit status
// bits that a script tests.
#include "tools/re300-diag/verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace re300diag {
namespace {

// Each case sets only the counts it needs, and the others keep Tally's zero defaults. Refusals
// alone leave the status at 0, the case with one planned read checks the singular "read", and the
// last case joins two bits, 8 | 4 = 12, for a run with both a failed read and a busy port.
TEST(Tally, SummaryAndExitStatus) {
  struct Case {
    Tally tally;
    std::string summary;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {{.planned = 46, .answered = 46}, "46 reads: 46 answered", 0},
           {{.planned = 46, .answered = 44, .refused = 1, .failed = 1}, "46 reads: 44 answered, 1 refused, 1 failed",
            exitSomeFailed},
           {{.planned = 3, .answered = 2, .refused = 1}, "3 reads: 2 answered, 1 refused", 0},
           {{.planned = 46, .failed = 3, .notRead = 43, .unreachable = true},
            "46 reads: 0 answered, 3 failed, 43 not read", exitSomeFailed | exitUnreachable},
           {{.planned = 1, .failed = 1}, "1 read: 0 answered, 1 failed", exitSomeFailed},
           {{.planned = 63, .answered = 55, .failed = 3, .skipped = 5, .skippedRequests = {"GetSensorStatusRequest"}},
            "63 reads: 55 answered, 3 failed, 5 skipped (GetSensorStatusRequest)", exitSomeFailed},
           {{.planned = 6, .notRead = 6, .busy = true}, "6 reads: 0 answered, 6 not read", exitPortBusy},
           {{.planned = 9, .answered = 2, .failed = 1, .notRead = 6, .busy = true},
            "9 reads: 2 answered, 1 failed, 6 not read", exitPortBusy | exitSomeFailed},
       }) {
    EXPECT_EQ(c.tally.summary(), c.summary);
    // The expected summary identifies the case on a mismatch, since the cases have no names.
    EXPECT_EQ(c.tally.exitStatus(), c.status) << c.summary;
  }
}

// An error may gain context on its way up, so the status has to be found below a base::wrap as
// well; an unmarked error falls back to exitFailure.
TEST(ExitStatus, TravelsWithTheErrorThroughWraps) {
  const base::Error plain = base::newError("flag provided but not defined: -x");
  EXPECT_EQ(exitStatusOf(base::Error()), 0);
  EXPECT_EQ(exitStatusOf(plain), exitFailure);
  const base::Error marked = withExitStatus(plain, exitSomeFailed);
  EXPECT_EQ(marked.text(), plain.text()) << "the text stays the cause's";
  EXPECT_TRUE(base::errorIs(marked, plain));
  EXPECT_EQ(exitStatusOf(marked), exitSomeFailed);
  EXPECT_EQ(exitStatusOf(base::wrap(marked, "dump")), exitSomeFailed);
  // If marking an empty error produced a real one, a run without any failure would end with status
  // 4.
  EXPECT_FALSE(withExitStatus(base::Error(), exitSomeFailed));
}

}  // namespace
}  // namespace re300diag
