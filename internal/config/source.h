// Checks on the configuration text before it reaches the YAML parser: the
// file must be UTF-8 and free of the control characters YAML forbids, as the
// agent's decoder demands. The parser itself would pass invalid bytes
// through into text fields.
#pragma once

#include <string_view>

#include "internal/base/error.h"

namespace config {

// text without a leading UTF-8 byte order mark.
std::string_view stripByteOrderMark(std::string_view text);

// "yaml: line N: invalid UTF-8" or "yaml: line N: control characters are not
// allowed" for the first offending byte; no error when every character is a
// tab, line feed, carriage return or a printable YAML character (U+0020 to
// U+007E, U+0085, U+00A0 to U+D7FF, U+E000 to U+FFFD, U+10000 to U+10FFFF).
base::Error checkSourceText(std::string_view text);

}  // namespace config
