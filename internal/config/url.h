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

// text as messages may print it: the whole user information of a URL (user
// name and password) replaced by "xxxxx", so "ws://u:pw@b/x" prints as
// "ws://xxxxx@b/x". When text does not parse as a URI, everything between
// the first "://" and the last "@" before the next "/" is replaced. The rest
// stays as written; a text with no user information comes back unchanged.
std::string hideUserInfo(std::string_view text);

}  // namespace config
