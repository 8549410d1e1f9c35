#include "tools/envobench/fan_judge.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/base/number_form.h"

namespace envobench {

namespace {

std::optional<re300::Reading> fanSpeed(const re300::Status& s, int fan) {
  if (fan < 0 || static_cast<std::size_t>(fan) >= s.FanSpeed.size()) return std::nullopt;
  return s.FanSpeed[static_cast<std::size_t>(fan)];
}

bool sameDrive(float a, float b) { return std::fabs(a - b) <= driveTolerance; }

std::string figure(float v) { return base::shortForm(v); }

}  // namespace

std::optional<float> fanDrive(const re300::Status& s, int fan) {
  if (fan < 0 || static_cast<std::size_t>(fan) >= s.FanPWM.size()) return std::nullopt;
  return s.FanPWM[static_cast<std::size_t>(fan)];
}

base::Error checkDriveShown(const re300::Status& s, int fan, float percent) {
  const std::optional<float> drive = fanDrive(s, fan);
  if (!drive) return base::newError(fmt::format("fan {} not reported", fan + 1));
  if (sameDrive(*drive, percent)) return base::Error();
  return base::newError(fmt::format("fan {} drive {}%, wanted {}%", fan + 1, figure(*drive), figure(percent)));
}

base::Error checkTurning(const re300::Status& s, int fan) {
  const std::optional<re300::Reading> speed = fanSpeed(s, fan);
  if (!speed) return base::newError(fmt::format("fan {} speed not reported", fan + 1));
  if (!speed->Valid) {
    return base::newError(fmt::format("fan {} speed flagged not valid ({} rpm)", fan + 1, figure(speed->Value)));
  }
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
  const float base = std::max(r0->Value, 1.0f);
  const bool up = change > 0;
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
    const auto drive = fanDrive(step.status, fan);
    if (!drive) return base::newError(fmt::format("fan {} at {}%: not reported", fan + 1, step.percent));
    if (!sameDrive(*drive, static_cast<float>(step.percent))) {
      return base::newError(fmt::format("fan {} at {}%: drive {}%", fan + 1, step.percent, figure(*drive)));
    }
    const auto speed = fanSpeed(step.status, fan);
    const bool turning = speed && speed->Valid && speed->Value > 0;
    if (turned && !turning) return base::newError(fmt::format("fan {} stops at {}% after turning", fan + 1, step.percent));
    if (!turning) continue;
    turned = true;
    const float margin = std::max(curveNoiseRPM, curveNoiseShare * highest);
    if (speed->Value < highest - margin) {
      return base::newError(fmt::format("fan {} at {}%: {} rpm, below {} rpm at {}%", fan + 1, step.percent,
                                        figure(speed->Value), figure(highest), highestAt));
    }
    if (speed->Value > highest) {
      highest = speed->Value;
      highestAt = step.percent;
    }
  }
  if (!turned) return base::newError(fmt::format("fan {} never turns", fan + 1));
  return base::Error();
}

bool handBackTook(std::optional<float> driveBefore, float testPercent, const re300::Status& after, int fan) {
  if (driveBefore && sameDrive(*driveBefore, testPercent)) return true;
  const std::optional<float> drive = fanDrive(after, fan);
  return drive && !sameDrive(*drive, testPercent);
}

}  // namespace envobench
