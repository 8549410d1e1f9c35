#include "internal/base/duration.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace base {
namespace {

constexpr std::uint64_t nanosecond = 1;
constexpr std::uint64_t microsecond = 1000 * nanosecond;
constexpr std::uint64_t millisecond = 1000 * microsecond;
constexpr std::uint64_t second = 1000 * millisecond;
constexpr std::uint64_t minute = 60 * second;
constexpr std::uint64_t hour = 60 * minute;

// The magnitude of the most negative count, one past the largest positive one.
constexpr std::uint64_t limit = std::uint64_t{1} << 63;

// Prepends the last prec digits of v as a fraction (".5", ".000000001"),
// leaving out trailing zeros and the point when they are all zero. Returns v
// without those digits.
std::uint64_t prependFraction(std::string& out, std::uint64_t v, int prec) {
  std::string frac;
  bool significant = false;
  for (int i = 0; i < prec; ++i) {
    char digit = static_cast<char>('0' + v % 10);
    significant = significant || digit != '0';
    if (significant) frac.insert(frac.begin(), digit);
    v /= 10;
  }
  if (significant) out.insert(0, "." + frac);
  return v;
}

void prependInt(std::string& out, std::uint64_t v) { out.insert(0, std::to_string(v)); }

// The quoting of duration texts inside parse errors: a backslash before '"'
// and '\', every byte below 0x20 or above 0x7F as \xNN, the rest as it is.
std::string quoteForError(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7F) {
      out += fmt::format("\\x{:02x}", c);
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits of s into v. Fails when the number exceeds 2^63
// (the magnitude of the most negative count).
bool leadingInt(std::string_view& s, std::uint64_t& v) {
  v = 0;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (v > limit / 10) return false;
    v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (v > limit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes leading fraction digits of s. Digits that no longer fit are
// skipped: they only stop adding precision. The fraction is f / scale.
void leadingFraction(std::string_view& s, std::uint64_t& f, double& scale) {
  f = 0;
  scale = 1;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) continue;
    if (f > (limit - 1) / 10) {
      overflow = true;
      continue;
    }
    std::uint64_t next = f * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (next > limit) {
      overflow = true;
      continue;
    }
    f = next;
    scale *= 10;
  }
  s.remove_prefix(i);
}

std::uint64_t unitValue(std::string_view unit) {
  if (unit == "ns") return nanosecond;
  if (unit == "us") return microsecond;
  if (unit == "\u00b5s") return microsecond;  // micro sign
  if (unit == "\u03bcs") return microsecond;  // Greek small letter mu
  if (unit == "ms") return millisecond;
  if (unit == "s") return second;
  if (unit == "m") return minute;
  if (unit == "h") return hour;
  return 0;
}

Error invalid(std::string_view orig) {
  return newError("time: invalid duration " + quoteForError(orig));
}

}  // namespace

std::string formatDuration(Duration d) {
  const std::int64_t count = d.count();
  const bool negative = count < 0;
  // Unsigned negation also covers the most negative count.
  std::uint64_t u = static_cast<std::uint64_t>(count);
  if (negative) u = 0 - u;

  std::string out;
  if (u == 0) return "0s";
  if (u < second) {
    // Below one second: the largest of ns, µs and ms with a non-zero integer part.
    int prec = 0;
    if (u < microsecond) {
      out = "ns";
    } else if (u < millisecond) {
      prec = 3;
      out = "\u00b5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = prependFraction(out, u, prec);
    prependInt(out, u);
  } else {
    out = "s";
    u = prependFraction(out, u, 9);
    prependInt(out, u % 60);  // whole seconds
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      prependInt(out, u % 60);  // minutes
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        prependInt(out, u);  // hours
      }
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

Result<Duration> parseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration{0};
  if (s.empty()) return std::unexpected(invalid(orig));

  std::uint64_t total = 0;
  while (!s.empty()) {
    // Each group: digits, an optional point and fraction, then a unit.
    if (!(s[0] == '.' || isDigit(s[0]))) return std::unexpected(invalid(orig));

    std::size_t before = s.size();
    std::uint64_t v = 0;
    if (!leadingInt(s, v)) return std::unexpected(invalid(orig));
    const bool digitsBefore = s.size() != before;

    std::uint64_t f = 0;
    double scale = 1;
    bool digitsAfter = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      before = s.size();
      leadingFraction(s, f, scale);
      digitsAfter = s.size() != before;
    }
    if (!digitsBefore && !digitsAfter) return std::unexpected(invalid(orig));

    std::size_t unitLen = 0;
    while (unitLen < s.size() && s[unitLen] != '.' && !isDigit(s[unitLen])) ++unitLen;
    if (unitLen == 0) {
      return std::unexpected(newError("time: missing unit in duration " + quoteForError(orig)));
    }
    const std::string_view unitText = s.substr(0, unitLen);
    s.remove_prefix(unitLen);
    const std::uint64_t unit = unitValue(unitText);
    if (unit == 0) {
      return std::unexpected(newError("time: unknown unit " + quoteForError(unitText) +
                                      " in duration " + quoteForError(orig)));
    }

    if (v > limit / unit) return std::unexpected(invalid(orig));
    v *= unit;
    if (f > 0) {
      // The fraction goes through binary floating point, which keeps a
      // nanosecond's accuracy for fractions of an hour; the result is
      // truncated toward zero.
      v += static_cast<std::uint64_t>(static_cast<double>(f) *
                                      (static_cast<double>(unit) / scale));
      if (v > limit) return std::unexpected(invalid(orig));
    }
    // Both terms are at most 2^63, so test before adding: the sum could wrap.
    if (v > limit - total) return std::unexpected(invalid(orig));
    total += v;
  }
  if (negative) return Duration{static_cast<std::int64_t>(0 - total)};
  if (total > limit - 1) return std::unexpected(invalid(orig));
  return Duration{static_cast<std::int64_t>(total)};
}

}  // namespace base
