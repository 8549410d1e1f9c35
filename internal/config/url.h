// The URL tests of the platform rules, on an RFC 3986 parser.
#pragma once

#include <string>
#include <string_view>

namespace config {

// An absolute URI with an authority ("scheme://host..."), a non-empty host and
// the scheme http or https in any letter case.
bool isWebURL(std::string_view text);

// A URI with a non-empty host and the scheme mqtt, mqtts, tcp or ssl in any
// letter case.
bool isBrokerURL(std::string_view text);

// text as messages may print it: everything from the first "://" to the
// last "@" replaced by "xxxxx", so "ws://u:pw@b/x" prints as "ws://xxxxx@b/x"
// whether or not the text parses as a URL; without a "://" before the first
// "@", everything up to the last "@" ("bench:pw@b" prints as "xxxxx@b"). A
// text with no "@" comes back unchanged.
std::string hideUserInfo(std::string_view text);

}  // namespace config
