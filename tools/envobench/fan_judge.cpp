/*
 * Judges fan speeds in status records and puts the figures that failed into the error text. Fans
 * are indexed from 0 here but named from 1 in messages and in checkFanAt, hence the fan + 1
 * throughout. Two bounds-checked lookups turn a missing list element into nullopt, and each
 * judgement decides for itself what a missing value means.
 */
#include "tools/envobench/fan_judge.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/base/number_form.h"
#include "tools/envobench/fan_check.h"

namespace envobench {

namespace {

// A reading flagged not valid is returned as it is; nullopt means only that the list has no such
// element.
std::optional<re300::Reading> fanSpeed(const re300::Status& s, int fan) {
  if (fan < 0 || static_cast<std::size_t>(fan) >= s.FanSpeed.size()) return std::nullopt;
  return s.FanSpeed[static_cast<std::size_t>(fan)];
}

std::string figure(float v) { return base::shortForm(v); }

}  // namespace

std::optional<float> fanDrive(const re300::Status& s, int fan) {
  if (fan < 0 || static_cast<std::size_t>(fan) >= s.FanPWM.size()) return std::nullopt;
  return s.FanPWM[static_cast<std::size_t>(fan)];
}

base::Error checkTurning(const re300::Status& s, int fan) {
  const std::optional<re300::Reading> speed = fanSpeed(s, fan);
  if (!speed) return base::newError(fmt::format("fan {} speed not reported", fan + 1));
  if (!speed->Valid) {
    return base::newError(fmt::format("fan {} speed flagged not valid ({} rpm)", fan + 1, figure(speed->Value)));
  }
  // Written as a negated comparison so that NaN fails too; a test for <= 0 would let it pass.
  if (!(speed->Value > 0)) {
    const std::optional<float> drive = fanDrive(s, fan);
    return base::newError(fmt::format("fan {} speed {} rpm at drive {}%", fan + 1, figure(speed->Value),
                                      drive ? figure(*drive) : std::string("?")));
  }
  return base::Error();
}

base::Error checkFollows(const re300::Status& before, const re300::Status& after, int fan) {
  const auto d0 = fanDrive(before, fan), d1 = fanDrive(after, fan);
  const auto r0 = fanSpeed(before, fan), r1 = fanSpeed(after, fan);
  if (!d0 || !d1 || !r0 || !r1) return base::newError(fmt::format("fan {} not reported", fan + 1));
  const float change = *d1 - *d0;
  if (std::fabs(change) < followDriveChange) return base::Error();
  const float moved = r1->Value - r0->Value;
  // The floor of 1 rpm keeps the percentage below from dividing by zero. From standing the speed
  // must then gain 0.1 rpm, so 0 -> 5 passes and 0 -> 0 fails. The local name does not get in the
  // way of base::, which still finds the namespace.
  const float base = std::max(r0->Value, 1.0f);
  const bool up = change > 0;
  // A falling drive flips the sign: 2400 -> 2300 rpm gives 100, short of the 240 needed.
  if ((up ? moved : -moved) >= followShare * base) return base::Error();
  return base::newError(fmt::format("fan {} drive {}% -> {}% moved its speed {} -> {} rpm ({:+.1f}%), wanted at least "
                                    "{}% {}",
                                    fan + 1, figure(*d0), figure(*d1), figure(r0->Value), figure(r1->Value),
                                    100.0f * moved / base, static_cast<int>(followShare * 100), up ? "up" : "down"));
}

base::Error checkCurve(const std::vector<SweepStep>& sweep, int fan) {
  if (sweep.empty()) return base::newError("no sweep steps");
  bool turned = false;
  float highest = 0;
  int highestAt = 0;
  for (const SweepStep& step : sweep) {
    if (base::Error err = checkFanAt(step.status, fan + 1, step.percent)) {
      return base::wrap(err, fmt::format("fan {} at {}%", fan + 1, step.percent));
    }
    const auto speed = fanSpeed(step.status, fan);
    const bool turning = speed && speed->Valid && speed->Value > 0;
    if (turned && !turning) return base::newError(fmt::format("fan {} stops at {}% after turning", fan + 1, step.percent));
    if (!turning) continue;
    turned = true;
    // The two tolerances meet at 600 rpm. After 600 the limit is 570, so 580 passes; after 2000 it
    // is 1900, so 1920 passes and 1890 fails.
    const float margin = std::max(curveNoiseRPM, curveNoiseShare * highest);
    if (speed->Value < highest - margin) {
      return base::newError(fmt::format("fan {} at {}%: {} rpm, below {} rpm at {}%", fan + 1, step.percent,
                                        figure(speed->Value), figure(highest), highestAt));
    }
    // Comparing with the highest speed, not the previous one, lets small falls add up: 2000, 1950,
    // 1890 fails at the last step.
    if (speed->Value > highest) {
      highest = speed->Value;
      highestAt = step.percent;
    }
  }
  if (!turned) return base::newError(fmt::format("fan {} never turns", fan + 1));
  return base::Error();
}

}  // namespace envobench
