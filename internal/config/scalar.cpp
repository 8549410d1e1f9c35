#include "internal/config/scalar.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace config {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Underscores separate digit groups anywhere after the first character.
std::string withoutUnderscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

bool startsNumber(std::string_view text) {
  return !text.empty() && (isDigit(text[0]) || text[0] == '+' || text[0] == '-' || text[0] == '.');
}

}  // namespace

std::optional<bool> parseYAMLBool(std::string_view text) {
  static constexpr std::array<std::string_view, 12> yes = {
      "true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON", ""};
  static constexpr std::array<std::string_view, 12> no = {
      "false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF", ""};
  if (text.empty()) return std::nullopt;
  for (std::string_view s : yes) {
    if (text == s) return true;
  }
  for (std::string_view s : no) {
    if (text == s) return false;
  }
  return std::nullopt;
}

YAMLInt parseYAMLInt(std::string_view text) {
  YAMLInt result;
  if (text.empty() || !(isDigit(text[0]) || text[0] == '+' || text[0] == '-')) return result;
  std::string plain = withoutUnderscores(text);
  std::string_view s = plain;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  if (s.empty()) return result;
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : s) {
    int d = digitValue(c);
    if (d >= base) return result;
    if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) /
                    static_cast<std::uint64_t>(base)) {
      overflow = true;
    } else {
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
  }
  result.status = overflow ? YAMLInt::Status::overflow : YAMLInt::Status::ok;
  result.negative = negative && value != 0;
  result.magnitude = value;
  return result;
}

std::optional<double> parseYAMLFloat(std::string_view text) {
  static constexpr std::array<std::string_view, 3> inf = {".inf", ".Inf", ".INF"};
  static constexpr std::array<std::string_view, 3> nan = {".nan", ".NaN", ".NAN"};
  for (std::string_view s : nan) {
    if (text == s) return std::numeric_limits<double>::quiet_NaN();
  }
  std::string_view unsignedText = text;
  bool negative = false;
  if (!unsignedText.empty() && (unsignedText[0] == '+' || unsignedText[0] == '-')) {
    negative = unsignedText[0] == '-';
    unsignedText.remove_prefix(1);
  }
  for (std::string_view s : inf) {
    if (unsignedText == s) {
      return negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
    }
  }
  if (!startsNumber(text)) return std::nullopt;
  std::string plain = withoutUnderscores(unsignedText);
  // [0-9]+(\.[0-9]*)? or \.[0-9]+, then an optional exponent.
  std::size_t i = 0;
  std::size_t intDigits = 0;
  while (i < plain.size() && isDigit(plain[i])) ++i, ++intDigits;
  std::size_t fracDigits = 0;
  if (i < plain.size() && plain[i] == '.') {
    ++i;
    while (i < plain.size() && isDigit(plain[i])) ++i, ++fracDigits;
  }
  if (intDigits == 0 && fracDigits == 0) return std::nullopt;
  if (i < plain.size() && (plain[i] == 'e' || plain[i] == 'E')) {
    ++i;
    if (i < plain.size() && (plain[i] == '+' || plain[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < plain.size() && isDigit(plain[i])) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != plain.size()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (ec != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace config
