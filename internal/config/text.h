// Unicode text helpers for the validation rules: trimming of Unicode white
// space, lower-casing and case-insensitive comparison, code point by code
// point. A byte that is not part of valid UTF-8 counts as U+FFFD, which is
// neither white space nor changed by case mapping.
#pragma once

#include <string>
#include <string_view>

namespace config {

// Whether c has the Unicode White_Space property.
bool isUnicodeSpace(char32_t c);

// s without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);

// Whether s is empty after trimming.
inline bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

// Whether s differs from its trimmed form.
inline bool hasSurroundingSpace(std::string_view s) { return trimSpace(s).size() != s.size(); }

// s with every code point mapped to lower case; invalid bytes become U+FFFD.
std::string toLower(std::string_view s);

// Whether a and b are equal under simple Unicode case folding.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace config
