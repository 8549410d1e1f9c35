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

}  // namespace

// The rule looks at the text alone, never at how it parses: a "/", "?", "#",
// "@" or ":" in a user name or password moves where a parser ends the user
// information, and whatever the text, a secret stands before its last "@".
// The "://" of a scheme comes before every "@"; one after an "@" belongs to
// the rest of the text and must not keep what precedes that "@" in view.
std::string hideUserInfo(std::string_view text) {
  const std::size_t last = text.rfind('@');
  if (last == std::string_view::npos) return std::string(text);
  const std::size_t separator = text.find("://");
  const std::size_t begin = separator < text.find('@') ? separator + 3 : 0;
  std::string out(text.substr(0, begin));
  out += hiddenUserInfo;
  out += text.substr(last);
  return out;
}

// A host is only present when the URI has an authority, so the scheme and
// "//" are implied by a non-empty host together with a scheme.
bool isWebURL(std::string_view text) { return hostWithScheme(text, {"http", "https"}); }

bool isBrokerURL(std::string_view text) { return hostWithScheme(text, {"mqtt", "mqtts", "tcp", "ssl"}); }

}  // namespace config
