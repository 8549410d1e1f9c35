/*
 * Pins down how a fan's drive value is judged and how often the card's status is read for it. The
 * first two tests hand ready-made statuses straight to the checks; the later ones go through
 * ScriptedClient, whose onStatus callback supplies the answer and whose calls list shows how many
 * reads were made. The callback's argument numbers the reads from 0, so a case can change the
 * card's answer at a chosen read. The reread tests pass a zero pause, so they count reads without
 * waiting.
 */
#include "tools/envobench/fan_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testing/scripted_client.h"

namespace envobench {
namespace {

using testsupport::ScriptedClient;

re300::Status drives(std::vector<float> pwm) {
  re300::Status s;
  s.FanPWM = std::move(pwm);
  return s;
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(FanCheck, DriveShowsThePercentageItRoundsTo) {
  EXPECT_TRUE(driveShows(90, 90));
  EXPECT_TRUE(driveShows(89.6f, 90));
  EXPECT_TRUE(driveShows(90.4f, 90));
  EXPECT_FALSE(driveShows(89.4f, 90));
  // A half goes up to 91. Rounding halves to even would give 90, so this value tells the two
  // apart.
  EXPECT_FALSE(driveShows(90.5f, 90));
  EXPECT_FALSE(driveShows(20, 90));
  EXPECT_FALSE(driveShows(nan, 90));
}

// Each check against the card's drive list: fan 1 is element 0, fan 2
// element 1; a missing element is a fan the card does not report.
TEST(FanCheck, ChecksTheFansDriveValue) {
  struct Case {
    std::string name;
    re300::Status status;
    std::int64_t fan;
    std::string reported, at, off;  // the errors' texts; empty: it holds
  };
  // A missing drive fails checkFanReported and checkFanAt but passes checkFanOff, so checkFanOff
  // alone cannot tell a fan that was handed back from one that is not reported.
  const std::vector<Case> cases = {
      {"fan 2 at the test speed", drives({20, 90}), 2, "", "", "fan_pwm=[20 90], fan 2 still at 90%"},
      {"fan 2 under automatic control", drives({20, 20}), 2, "", "fan_pwm=[20 20], wanted fan 2 at 90%", ""},
      {"fan 1 is the first drive", drives({90, 20}), 1, "", "", "fan_pwm=[90 20], fan 1 still at 90%"},
      {"a drive that is not a number", drives({nan, nan}), 1, "", "fan_pwm=[NaN NaN], wanted fan 1 at 90%", ""},
      {"one fan reported, fan 2 asked", drives({90}), 2, "controller reports only 1 fan drives",
       "fan_pwm=[90], wanted fan 2 at 90%", ""},
      {"no fan reported", drives({}), 1, "controller reports only 0 fan drives", "fan_pwm=[], wanted fan 1 at 90%",
       ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkFanReported(c.status, c.fan).text(), c.reported) << c.name;
    EXPECT_EQ(checkFanAt(c.status, c.fan, 90).text(), c.at) << c.name;
    EXPECT_EQ(checkFanOff(c.status, c.fan, 90).text(), c.off) << c.name;
  }
}

TEST(FanCheck, ReadFanBeforeTakesTheDriveOrSaysWhyNot) {
  ScriptedClient card;
  card.onStatus = [](int) -> base::Result<re300::Status> { return drives({20, 35}); };
  auto before = readFanBefore(card, 2);
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_EQ(before->drive, 35);
  EXPECT_EQ(readFanBefore(card, 3).error().text(), "controller reports only 2 fan drives");

  ScriptedClient silent;
  silent.onStatus = [](int) -> base::Result<re300::Status> { return std::unexpected(base::ErrDeadlineExceeded); };
  auto failed = readFanBefore(silent, 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "read initial status: context deadline exceeded");
  // The prefix added to the text must keep the cause inside the error, or callers could no longer
  // match it with errorIs.
  EXPECT_TRUE(base::errorIs(failed.error(), base::ErrDeadlineExceeded));
}

// The card takes the fan off the test speed at its n-th status read (never:
// -1): the check reads until then, at most four times again, and keeps the
// last status read.
TEST(FanCheck, ReadsAgainUntilTheCheckHoldsOrTheRereadsAreSpent) {
  struct Case {
    int offAtRead;
    int wantReads;
    bool wantMismatch;
  };
  // With driveRereads at 4 there are at most 1 + 4 = 5 reads, numbered 0 to 4. A change at read 4
  // is just seen; one at read 5 comes too late and ends in a mismatch, as -1 does.
  for (const Case& c : std::vector<Case>{{0, 1, false}, {1, 2, false}, {4, 5, false}, {5, 5, true}, {-1, 5, true}}) {
    ScriptedClient card;
    card.onStatus = [&c](int n) -> base::Result<re300::Status> {
      return drives({c.offAtRead >= 0 && n >= c.offAtRead ? 20.0f : 90.0f, 20});
    };
    const FanCheck off = [](const re300::Status& s) { return checkFanOff(s, 1, 90); };
    auto reading = readFanUntil(card, off, driveRereads, base::Duration(0));
    // Spent rereads still give a result: the mismatch sits inside the reading, and the error side
    // is kept for failed reads.
    ASSERT_TRUE(reading) << reading.error().text();
    EXPECT_EQ(card.calls.size(), static_cast<std::size_t>(c.wantReads)) << c.offAtRead;
    EXPECT_EQ(static_cast<bool>(reading->mismatch), c.wantMismatch) << c.offAtRead;
    EXPECT_EQ(reading->status.FanPWM[0], c.wantMismatch ? 90 : 20) << c.offAtRead;
  }
}

TEST(FanCheck, AFailedReadEndsTheCheckWithItsError) {
  ScriptedClient card;
  card.onStatus = [](int n) -> base::Result<re300::Status> {
    if (n == 2) return std::unexpected(base::ErrDeadlineExceeded);
    return drives({90, 90});
  };
  const FanCheck off = [](const re300::Status& s) { return checkFanOff(s, 1, 90); };
  auto reading = readFanUntil(card, off, driveRereads, base::Duration(0));
  ASSERT_FALSE(reading);
  EXPECT_TRUE(base::errorIs(reading.error(), base::ErrDeadlineExceeded));
  // Reads 0 and 1 mismatch and read 2 fails, so the two rereads still left are not used.
  EXPECT_EQ(card.calls.size(), 3u);
}

}  // namespace
}  // namespace envobench
