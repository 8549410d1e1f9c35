// The forms of plain YAML scalars that typed fields accept, as the agent's
// decoder reads them: booleans in the YAML 1.1 spellings, integers in
// decimal, hexadecimal (0x), octal (0o or a leading 0) and binary (0b) with an
// optional sign and underscores between digits, and floating-point numbers
// including .inf and .nan.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace config {

// true, True, TRUE, y, Y, yes, Yes, YES, on, On, ON and their false
// counterparts (false, n, no, off); nothing else.
std::optional<bool> parseYAMLBool(std::string_view text);

struct YAMLInt {
  enum class Status { ok, notInteger, overflow };
  Status status = Status::notInteger;
  // The value, when status is ok: -2^64+1 to 2^64-1.
  bool negative = false;
  std::uint64_t magnitude = 0;
};
YAMLInt parseYAMLInt(std::string_view text);

// A decimal floating-point number ("1.5", "-2e3", ".5", "7") or one of the
// YAML spellings of infinity and not-a-number. Out-of-range numbers fail.
std::optional<double> parseYAMLFloat(std::string_view text);

}  // namespace config
