/*
 * Reads the card's status and judges one fan's drive value against a percentage. The checks look
 * only at the status they are given and return an empty error when satisfied; readFanUntil polls
 * the card with such a check, and awaitFanAt and awaitFanOff bind a fan and a percentage to one.
 * Fans are numbered from 1, while FanPWM is indexed from 0.
 */
#include "tools/envobench/fan_check.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "internal/base/context.h"
#include "internal/base/number_form.h"
#include "internal/re300/client.h"

namespace envobench {

namespace {

// The drive value of the operator's fan (1 or 2), or nothing when the card
// reports none for it.
std::optional<float> driveOf(const re300::Status& status, std::int64_t fan) {
  // Testing for values below 1 first keeps a negative number from turning into a huge index in the
  // cast.
  if (fan < 1 || static_cast<std::size_t>(fan) > status.FanPWM.size()) return std::nullopt;
  return status.FanPWM[static_cast<std::size_t>(fan - 1)];
}

}  // namespace

// The tolerance is strict: for 40 percent, 39.6 and 40.4 match, but 40.5 does not.
bool driveShows(float drive, std::int64_t percent) {
  return std::fabs(static_cast<double>(drive) - static_cast<double>(percent)) < 0.5;
}

base::Error checkFanReported(const re300::Status& status, std::int64_t fan) {
  if (driveOf(status, fan)) return base::Error();
  return base::newError(fmt::format("controller reports only {} fan drives", status.FanPWM.size()));
}

base::Error checkFanAt(const re300::Status& status, std::int64_t fan, std::int64_t percent) {
  const std::optional<float> drive = driveOf(status, fan);
  if (drive && driveShows(*drive, percent)) return base::Error();
  return base::newError(fmt::format("fan_pwm={}, wanted fan {} at {}%", base::listForm(status.FanPWM), fan, percent));
}

// Not the exact opposite of checkFanAt: a fan without a reported drive fails there but passes
// here.
base::Error checkFanOff(const re300::Status& status, std::int64_t fan, std::int64_t percent) {
  const std::optional<float> drive = driveOf(status, fan);
  if (!drive || !driveShows(*drive, percent)) return base::Error();
  return base::newError(fmt::format("fan_pwm={}, fan {} still at {}%", base::listForm(status.FanPWM), fan, percent));
}

base::Result<FanBefore> readFanBefore(re300::Client& client, std::int64_t fan) {
  auto status = client.Status(base::Context::background());
  if (!status) return std::unexpected(base::wrap(status.error(), "read initial status"));
  if (base::Error err = checkFanReported(*status, fan)) return std::unexpected(err);
  return FanBefore{*driveOf(*status, fan)};
}

base::Result<FanReading> readFanUntil(re300::Client& client, const FanCheck& check, int rereads,
                                      base::Duration pause) {
  for (int read = 0;; ++read) {
    auto status = client.Status(base::Context::background());
    if (!status) return std::unexpected(status.error());
    base::Error mismatch = check(*status);
    // With rereads at 2, the card is read at most three times with two pauses. A mismatch that
    // persists is returned inside the reading, with the last status, so callers must look at it
    // even when the result holds a value.
    if (!mismatch || read >= rereads) return FanReading{std::move(*status), mismatch};
    base::sleepFor(pause);
  }
}

base::Result<FanReading> awaitFanAt(re300::Client& client, std::int64_t fan, std::int64_t percent) {
  return readFanUntil(client, [fan, percent](const re300::Status& s) { return checkFanAt(s, fan, percent); });
}

base::Result<FanReading> awaitFanOff(re300::Client& client, std::int64_t fan, std::int64_t percent) {
  return readFanUntil(client, [fan, percent](const re300::Status& s) { return checkFanOff(s, fan, percent); });
}

}  // namespace envobench
