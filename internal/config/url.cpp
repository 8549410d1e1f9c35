#include "internal/config/url.h"

#include <uriparser/Uri.h>

#include <initializer_list>
#include <string>

namespace config {
namespace {

struct ParsedURI {
  std::string scheme;  // lower case
  std::string host;
};

std::string_view rangeText(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr || r.afterLast < r.first) return {};
  return std::string_view(r.first, static_cast<std::size_t>(r.afterLast - r.first));
}

// Parses text as a URI reference; false when it does not parse.
bool parseURI(std::string_view text, ParsedURI& out) {
  UriUriA uri;
  const char* errorPos = nullptr;
  if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPos) != URI_SUCCESS) {
    return false;
  }
  std::string_view scheme = rangeText(uri.scheme);
  out.scheme.clear();
  for (char c : scheme) out.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  out.host = std::string(rangeText(uri.hostText));
  uriFreeUriMembersA(&uri);
  return true;
}

bool hostWithScheme(std::string_view text, std::initializer_list<std::string_view> schemes) {
  if (text.empty()) return false;
  ParsedURI uri;
  if (!parseURI(text, uri) || uri.host.empty()) return false;
  for (std::string_view s : schemes) {
    if (uri.scheme == s) return true;
  }
  return false;
}

constexpr std::string_view hiddenUserInfo = "xxxxx";

std::string replaced(std::string_view text, std::size_t begin, std::size_t end) {
  std::string out(text.substr(0, begin));
  out += hiddenUserInfo;
  out += text.substr(end);
  return out;
}

// The user information of a URI as offsets into text; false when text does
// not parse.
bool userInfoRange(std::string_view text, bool& present, std::size_t& begin, std::size_t& end) {
  UriUriA uri;
  const char* errorPos = nullptr;
  if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPos) != URI_SUCCESS) {
    return false;
  }
  present = uri.userInfo.first != nullptr;
  if (present) {
    begin = static_cast<std::size_t>(uri.userInfo.first - text.data());
    end = static_cast<std::size_t>(uri.userInfo.afterLast - text.data());
  }
  uriFreeUriMembersA(&uri);
  return true;
}

}  // namespace

std::string hideUserInfo(std::string_view text) {
  bool present = false;
  std::size_t begin = 0;
  std::size_t end = 0;
  if (userInfoRange(text, present, begin, end)) {
    return present ? replaced(text, begin, end) : std::string(text);
  }
  std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::string(text);
  begin = separator + 3;
  std::size_t slash = text.find('/', begin);
  std::size_t at = text.substr(0, slash).rfind('@');
  if (at == std::string_view::npos || at < begin) return std::string(text);
  return replaced(text, begin, at);
}

// A host is only present when the URI has an authority, so the scheme and
// "//" are implied by a non-empty host together with a scheme.
bool isWebURL(std::string_view text) { return hostWithScheme(text, {"http", "https"}); }

bool isBrokerURL(std::string_view text) { return hostWithScheme(text, {"mqtt", "mqtts", "tcp", "ssl"}); }

}  // namespace config
