// Points in time as RFC 3339 text with a variable fraction:
// "2023-11-15T03:58:20.123456789+05:45", "2023-11-14T22:13:20Z".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace base {

// A wall-clock instant with nanosecond precision.
using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The instant unixSeconds + nanos (0 to 999999999) after the Unix epoch, shown
// in a zone offsetSeconds east of UTC: date, 'T', time, then a point and one
// to nine fraction digits without trailing zeros (left out for a zero
// fraction), then "Z" for a zero offset, otherwise a sign and hh:mm. An
// offset that is not a whole number of minutes is shown truncated toward zero
// (the time itself uses the full offset). Years past 9999 print all digits.
std::string formatTimestamp(std::int64_t unixSeconds, std::int32_t nanos,
                            std::int32_t offsetSeconds);

// t shown in a zone offsetSeconds east of UTC.
std::string formatTimestamp(WallTime t, std::int32_t offsetSeconds);

// t shown in the local time zone, with the offset that zone had at t.
std::string formatLocalTimestamp(WallTime t);

// t shown in the local time zone in a form of fixed width, for lines that
// are read one under the other: the fraction always in three digits
// (milliseconds, truncated) and the offset always as a sign and hh:mm
// ("+00:00" for UTC): "2023-11-15T03:58:20.120+05:45".
std::string formatLocalTimestampMillis(WallTime t);

// The local zone's offset east of UTC at the given instant, in seconds.
std::int32_t localOffsetSeconds(std::int64_t unixSeconds);

}  // namespace base
