// Durations: a signed 64-bit count of nanoseconds, its text form ("1m30s",
// "1.5s", "250ms") and the parser for duration text ("1m30s", "-1.5h", "0").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace base {

using Duration = std::chrono::nanoseconds;

// The duration form: "0s"; below one second the largest of ns, µs and ms that
// keeps the integer part non-zero; from one second on "1.5s", "1m0s", "1h2m3s";
// no trailing zeros; a leading minus for negative values.
std::string formatDuration(Duration d);

// Parses an optional sign and one or more groups of a decimal number with an
// optional fraction and a unit (ns, us, µs, μs, ms, s, m, h); a bare 0 needs
// no unit. Errors name the text in quoted form.
Result<Duration> parseDuration(std::string_view text);

}  // namespace base
