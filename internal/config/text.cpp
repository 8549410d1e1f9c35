#include "internal/config/text.h"

#include <utf8proc.h>

namespace config {
namespace {

constexpr char32_t replacementChar = 0xFFFD;

// Decodes the code point at the start of s; an invalid or truncated sequence
// yields U+FFFD and a length of one byte.
char32_t decodeAt(std::string_view s, std::size_t& len) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                            static_cast<utf8proc_ssize_t>(s.size()), &cp);
  if (n <= 0) {
    len = 1;
    return replacementChar;
  }
  len = static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

void appendUTF8(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case 0x85:
      return true;
    default:
      break;
  }
  if (c > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ZS: case UTF8PROC_CATEGORY_ZL: case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    char32_t c = decodeAt(s.substr(i), len);
    if (!isUnicodeSpace(c)) {
      if (begin == s.size()) begin = i;
      end = i + len;
    }
    i += len;
  }
  if (begin == s.size()) return s.substr(s.size());
  return s.substr(begin, end - begin);
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    char32_t c = decodeAt(s.substr(i), len);
    appendUTF8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    i += len;
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t la = 0;
    std::size_t lb = 0;
    auto ca = static_cast<utf8proc_int32_t>(decodeAt(a.substr(i), la));
    auto cb = static_cast<utf8proc_int32_t>(decodeAt(b.substr(j), lb));
    if (ca != cb && utf8proc_tolower(ca) != utf8proc_tolower(cb) &&
        utf8proc_toupper(ca) != utf8proc_toupper(cb)) {
      return false;
    }
    i += la;
    j += lb;
  }
  return i == a.size() && j == b.size();
}

}  // namespace config
