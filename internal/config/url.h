// The URL tests of the platform rules, on an RFC 3986 parser.
#pragma once

#include <string_view>

namespace config {

// An absolute URI with an authority ("scheme://host..."), a non-empty host and
// the scheme http or https in any letter case.
bool isWebURL(std::string_view text);

// A URI with a non-empty host and the scheme mqtt, mqtts, tcp or ssl in any
// letter case.
bool isBrokerURL(std::string_view text);

}  // namespace config
