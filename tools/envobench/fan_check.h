// Whether the card carried out a fan command, judged from the drive value
// its status reports for the fan (FanPWM): a test speed must show as the
// fan's drive, and a hand-back must take the fan off it. The card answers a
// debug-speed command before it acts, and its automatic control may take a
// cycle to drive the fan again (the system configuration's auto_period, 1 s
// by default), so a check that does not hold at once is read again for up to
// 2 s before it is judged. The fan commands and the commissioning checks
// share these.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/re300/types.h"

namespace re300 {
class Client;
}  // namespace re300

namespace envobench {

// How a drive check reads again: up to driveRereads more status reads,
// driveRereadPause apart (2 s in all). A count rather than a deadline, so
// the reads a check makes do not depend on how fast the link answers.
inline constexpr int driveRereads = 4;
inline constexpr base::Duration driveRereadPause = std::chrono::milliseconds(500);

// Whether a drive value shows percent: it rounds to it (NaN never does).
bool driveShows(float drive, std::int64_t percent);

// Nothing when status reports a drive value for fan (the operator's fan 1
// or 2, FanPWM element fan - 1); otherwise "controller reports only N fan
// drives".
base::Error checkFanReported(const re300::Status& status, std::int64_t fan);

// Nothing when fan's drive in status shows percent; otherwise
// "fan_pwm=[...], wanted fan N at P%".
base::Error checkFanAt(const re300::Status& status, std::int64_t fan, std::int64_t percent);

// Nothing when fan's drive in status does not show percent (a missing drive
// included); otherwise "fan_pwm=[...], fan N still at P%".
base::Error checkFanOff(const re300::Status& status, std::int64_t fan, std::int64_t percent);

// What a fan command read before its first command: the fan's drive then.
struct FanBefore {
  float drive = 0;
};

// Reads the status before a fan command changes anything and takes fan's
// drive. Errors: "read initial status: <read error>", and "controller
// reports only N fan drives" when the card reports none for the fan.
base::Result<FanBefore> readFanBefore(re300::Client& client, std::int64_t fan);

// The last status a drive check read and what the check made of it.
struct FanReading {
  re300::Status status;
  base::Error mismatch;  // the check's error for status; nothing when it held
};

using FanCheck = std::function<base::Error(const re300::Status&)>;

// Reads the status (with a background context) until check holds, reading
// again up to rereads times, pause apart. A failed read is the error.
base::Result<FanReading> readFanUntil(re300::Client& client, const FanCheck& check, int rereads = driveRereads,
                                      base::Duration pause = driveRereadPause);

// readFanUntil with checkFanAt: the card carried out a test speed.
base::Result<FanReading> awaitFanAt(re300::Client& client, std::int64_t fan, std::int64_t percent);
// readFanUntil with checkFanOff: the card took the fan off a test speed.
base::Result<FanReading> awaitFanOff(re300::Client& client, std::int64_t fan, std::int64_t percent);

}  // namespace envobench
