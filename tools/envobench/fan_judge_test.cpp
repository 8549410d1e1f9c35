// The fan judgements over status records: a fan that turns, a fan that
// follows its drive, a rising curve.
#include "tools/envobench/fan_judge.h"

#include <gtest/gtest.h>

namespace envobench {
namespace {

// A status with one fan at drive and speed (valid unless told).
re300::Status fanAt(float drive, float rpm, bool valid = true) {
  re300::Status s;
  s.FanPWM = {drive, drive};
  // Both fans get the same drive and speed, so a test can judge index 0 or 1 and then alter one
  // list to set up its fault.
  s.FanSpeed = {re300::Reading{rpm, valid}, re300::Reading{rpm, valid}};
  return s;
}

// Turns success into an empty string, so passing and failing cases can share one comparison.
std::string errorOf(const base::Error& err) { return err ? err.text() : std::string(); }

TEST(FanJudgeTest, ASpeedThatIsZeroMissingOrNotValidFails) {
  EXPECT_EQ(errorOf(checkTurning(fanAt(90, 2400), 0)), "");
  EXPECT_EQ(errorOf(checkTurning(fanAt(100, 0), 0)), "fan 1 speed 0 rpm at drive 100%");
  // The speed is well above zero, so the flag alone must cause the failure, and it must be checked
  // before the value.
  EXPECT_EQ(errorOf(checkTurning(fanAt(90, 2400, false), 0)), "fan 1 speed flagged not valid (2400 rpm)");
  re300::Status none = fanAt(90, 2400);
  none.FanSpeed.clear();
  EXPECT_EQ(errorOf(checkTurning(none, 0)), "fan 1 speed not reported");
}

TEST(FanJudgeTest, ADriveChangeOfTwentyPointsMustMoveTheSpeedTenPercentTheSameWay) {
  // From 600 rpm the speed must move by 60: 659 is one short and 660 just enough, which fixes the
  // limit as inclusive. The falling rows start at 2400 and need 240.
  const struct {
    float d0, r0, d1, r1;
    const char* want;
  } cases[] = {
      {20, 600, 90, 2400, ""},
      {20, 600, 90, 659, "fan 1 drive 20% -> 90% moved its speed 600 -> 659 rpm (+9.8%), wanted at least 10% up"},
      {20, 600, 90, 660, ""},
      {90, 2400, 20, 2300, "fan 1 drive 90% -> 20% moved its speed 2400 -> 2300 rpm (-4.2%), wanted at least 10% down"},
      {90, 2400, 20, 600, ""},
      {20, 600, 39, 600, ""},  // a change under 20 points proves nothing
      {20, 0, 90, 5, ""},      // from standing, any turning is a move
      {20, 0, 90, 0, "fan 1 drive 20% -> 90% moved its speed 0 -> 0 rpm (+0.0%), wanted at least 10% up"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(checkFollows(fanAt(c.d0, c.r0), fanAt(c.d1, c.r1), 0)), c.want) << c.d0 << "->" << c.d1;
  }
}

// Steps run 10%, 20%, 30% and so on, one for each speed given. The drive equals the percentage
// asked for, so checkCurve's drive check passes and the speeds alone decide, unless a test changes
// FanPWM afterwards.
std::vector<SweepStep> sweepOf(const std::vector<float>& rpms) {
  std::vector<SweepStep> s;
  int p = 10;
  for (float r : rpms) {
    s.push_back({p, fanAt(static_cast<float>(p), r)});
    p += 10;
  }
  return s;
}

TEST(FanJudgeTest, TheCurveTurnsFromSomeStepOnAndDoesNotFallBeyondItsNoise) {
  EXPECT_EQ(errorOf(checkCurve(sweepOf({300, 600, 900, 1200}), 0)), "");
  EXPECT_EQ(errorOf(checkCurve(sweepOf({0, 0, 900, 1200}), 0)), "");  // a fan that starts late
  EXPECT_EQ(errorOf(checkCurve(sweepOf({300, 600, 580, 1200}), 0)), "");  // within 30 rpm
  EXPECT_EQ(errorOf(checkCurve(sweepOf({300, 2000, 1920, 2400}), 0)), "");  // within 5 %
  EXPECT_EQ(errorOf(checkCurve(sweepOf({300, 2000, 1890, 2400}), 0)), "fan 1 at 30%: 1890 rpm, below 2000 rpm at 20%");
  EXPECT_EQ(errorOf(checkCurve(sweepOf({0, 0, 0}), 0)), "fan 1 never turns");
  EXPECT_EQ(errorOf(checkCurve(sweepOf({300, 600, 0}), 0)), "fan 1 stops at 30% after turning");
  std::vector<SweepStep> ignored = sweepOf({300, 600, 900});
  // Fan 1 still shows the 20% asked for and fan 2 shows 35, so this fails only if index 1 reaches
  // the second drive.
  ignored[1].status.FanPWM = {20, 35};
  EXPECT_EQ(errorOf(checkCurve(ignored, 1)), "fan 2 at 20%: fan_pwm=[20 35], wanted fan 2 at 20%");
  std::vector<SweepStep> oneFan = sweepOf({300, 600});
  // FanSpeed keeps both elements, so the error must come from the missing drive, which is checked
  // before the speed.
  oneFan[0].status.FanPWM.resize(1);
  EXPECT_EQ(errorOf(checkCurve(oneFan, 1)), "fan 2 at 10%: fan_pwm=[10], wanted fan 2 at 10%");
  EXPECT_EQ(errorOf(checkCurve({}, 0)), "no sweep steps");
}

}  // namespace
}  // namespace envobench
