#include "internal/base/timestamp.h"

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

namespace base {
namespace {

struct CivilDate {
  std::int64_t year;
  int month;  // 1 to 12
  int day;    // 1 to 31
};

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The proleptic Gregorian date of a day count from 1970-01-01, for any count
// (H. Hinnant's civil_from_days, in 64-bit arithmetic).
CivilDate civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floorDiv(days, 146097);
  const std::int64_t dayOfEra = days - era * 146097;                                  // [0, 146096]
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;    // [0, 399]
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;                                 // [0, 11]
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// The year with at least four digits, a minus sign before negative years.
std::string yearText(std::int64_t year) {
  if (year < 0) return fmt::format("-{:04}", 0 - static_cast<std::uint64_t>(year));
  return fmt::format("{:04}", year);
}

}  // namespace

std::string formatTimestamp(std::int64_t unixSeconds, std::int32_t nanos,
                            std::int32_t offsetSeconds) {
  // Day and second of the day in the zone, without forming unixSeconds +
  // offsetSeconds (which could overflow at the ends of the range).
  std::int64_t days = floorDiv(unixSeconds, 86400);
  std::int64_t secondOfDay = unixSeconds - days * 86400 + offsetSeconds;
  const std::int64_t carry = floorDiv(secondOfDay, 86400);
  days += carry;
  secondOfDay -= carry * 86400;
  const CivilDate date = civilFromDays(days);

  std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", yearText(date.year),
                                date.month, date.day, secondOfDay / 3600, secondOfDay / 60 % 60,
                                secondOfDay % 60);
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09}", nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  if (offsetSeconds == 0) {
    out += 'Z';
    return out;
  }
  // Whole minutes, truncated toward zero; a zone less than a minute off UTC
  // therefore prints +00:00.
  const std::int32_t minutes = offsetSeconds / 60;
  out += fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                     std::abs(minutes) % 60);
  return out;
}

std::string formatTimestamp(WallTime t, std::int32_t offsetSeconds) {
  // Whole seconds rounded down and a fraction of 0 to 999999999 ns, without
  // multiplying back (which overflows at the earliest time point).
  const std::int64_t count = t.time_since_epoch().count();
  std::int64_t seconds = count / 1'000'000'000;
  std::int64_t nanos = count % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  return formatTimestamp(seconds, static_cast<std::int32_t>(nanos), offsetSeconds);
}

std::string formatLocalTimestamp(WallTime t) {
  const std::int64_t seconds = floorDiv(t.time_since_epoch().count(), 1'000'000'000);
  return formatTimestamp(t, localOffsetSeconds(seconds));
}

std::string formatLocalTimestampMillis(WallTime t) {
  const std::int64_t count = t.time_since_epoch().count();
  const std::int64_t seconds = floorDiv(count, 1'000'000'000);
  const auto millis = static_cast<std::int32_t>((count - seconds * 1'000'000'000) / 1'000'000);
  const std::int32_t offset = localOffsetSeconds(seconds);
  // The variable form without a fraction, the fixed fraction put in, and a
  // zero offset as "+00:00" like every other.
  std::string out = formatTimestamp(seconds, 0, offset);
  std::string zone = "+00:00";
  if (out.ends_with('Z')) {
    out.pop_back();
  } else {
    zone = out.substr(out.size() - 6);
    out.resize(out.size() - 6);
  }
  return fmt::format("{}.{:03}{}", out, millis, zone);
}

std::int32_t localOffsetSeconds(std::int64_t unixSeconds) {
  const auto when = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  if (localtime_r(&when, &parts) == nullptr) return 0;  // outside the zone data: show UTC
  return static_cast<std::int32_t>(parts.tm_gmtoff);
}

}  // namespace base
