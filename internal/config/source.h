// The configuration text before it reaches the YAML parser: a file in UTF-16
// (told by its byte order mark, as YAML readers must accept it) becomes
// UTF-8, and the text must be UTF-8 free of the control characters YAML
// forbids, as the agent's decoder demands.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace config {

// content as UTF-8 without a byte order mark: a leading UTF-8 mark is
// dropped, and content that starts with a UTF-16 mark (little or big endian)
// is converted. "yaml: line N: invalid UTF-16" for an unpaired surrogate or an
// odd byte at the end; content without a mark is left as it is.
base::Error toUTF8(std::string& content);

// "yaml: line N: invalid UTF-8" or "yaml: line N: control characters are not
// allowed" for the first offending byte; no error when every character is a
// tab, line feed, carriage return or a printable YAML character (U+0020 to
// U+007E, U+0085, U+00A0 to U+D7FF, U+E000 to U+FFFD, U+10000 to U+10FFFF).
base::Error checkSourceText(std::string_view text);

}  // namespace config
