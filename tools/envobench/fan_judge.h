// How a commission judges a fan's speed from the status records it read:
// whether the fan turns (a speed reported, flagged valid, not zero), whether
// it follows a change of drive, and whether its curve over a sweep rises.
// Whether the card carried out a drive at all is fan_check's, which the fan
// commands share. Pure functions over status records, each giving the
// figures that failed it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/re300/types.h"

namespace envobench {

// A change of drive of at least this many points must move the speed by at
// least followShare of the speed before, the same way.
inline constexpr float followDriveChange = 20.0f;
inline constexpr float followShare = 0.10f;
// A sweep step may read below the highest speed of the steps before it by at
// most the larger of these: the measurement's noise, not a fall.
inline constexpr float curveNoiseShare = 0.05f;
inline constexpr float curveNoiseRPM = 30.0f;
// Fan index i (0 for fan 1) of a status: its drive, nothing when not reported.
std::optional<float> fanDrive(const re300::Status& s, int fan);

// The fan's speed is reported, flagged valid and not zero. Errors: "fan 1
// speed not reported", "fan 1 speed flagged not valid (0 rpm)", "fan 1 speed
// 0 rpm at drive 90%".
base::Error checkTurning(const re300::Status& s, int fan);

// From before to after, a drive change of at least followDriveChange points
// moved the speed by at least followShare the same way; a smaller change
// proves nothing and passes. Error: "fan 1 drive 20% -> 90% moved its speed
// 600 -> 610 rpm (+1.7%), wanted at least 10% up".
base::Error checkFollows(const re300::Status& before, const re300::Status& after, int fan);

// One step of a sweep: the drive asked for and the status read after the
// settle.
struct SweepStep {
  int percent = 0;
  re300::Status status;
};

// Over a sweep for fan: each step's status shows the step's percentage as the
// drive (checkFanAt); the fan turns from some step on, up to the last; and no
// step's speed falls below the highest before it by more than the noise
// tolerance. Errors name the step: "fan 2 at 40%: fan_pwm=[40 20], wanted
// fan 2 at 40%", "fan 1 never turns",
// "fan 1 stops at 70% after turning", "fan 1 at 60%: 1200 rpm, below 1800 rpm
// at an earlier step".
base::Error checkCurve(const std::vector<SweepStep>& sweep, int fan);

}  // namespace envobench
