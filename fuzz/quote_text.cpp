#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "internal/base/quote.h"

// Input: the text to quote.
namespace fuzz {
namespace {

constexpr const char* name = "quote_text";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads a quoted text back as a reader of the %q form would: the escapes
// \" \\ \a \b \f \n \r \t \v, \xNN for one byte, \uNNNN and \UNNNNNNNN for
// one code point. Nothing when q is not such a text.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const char c = q[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == q.size()) return std::nullopt;
    std::size_t digits = 0;
    switch (q[i]) {
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case 'a': out += '\a'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'v': out += '\v'; continue;
      case 'x': digits = 2; break;
      case 'u': digits = 4; break;
      case 'U': digits = 8; break;
      default: return std::nullopt;
    }
    const char kind = q[i];
    char32_t value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      if (++i == q.size() || hexValue(q[i]) < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(hexValue(q[i]));
    }
    if (kind == 'x') {
      out += static_cast<char>(value);
    } else {
      if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
      appendUTF8(out, value);
    }
  }
  return out;
}

// The code points of s, which must be valid UTF-8; nothing when it is not.
std::optional<std::u32string> codePoints(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return std::nullopt;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out += cp;
    i += n;
  }
  return out;
}

// Characters that end or break a line, or do not print.
bool breaksTheLine(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF;
}

}  // namespace

int quoteText(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string quoted = base::quote(text);

  // One line of printable UTF-8.
  const auto cps = codePoints(quoted);
  check(cps.has_value(), name, "the quoted text is not valid UTF-8");
  for (char32_t cp : *cps) {
    check(!breaksTheLine(cp), name, "the quoted text holds a control or line break");
    check(base::isPrintable(cp), name, "the quoted text holds a character that does not print");
  }

  // Reversible: the quoted text reads back as the text.
  const auto back = unquote(quoted);
  check(back.has_value(), name, "the quoted text does not read back");
  check(*back == text, name, "the quoted text reads back as another text");

  // Printable UTF-8 other than the quote and the backslash stays as it is.
  const auto textCps = codePoints(text);
  if (textCps && text.find_first_of("\"\\") == std::string::npos) {
    bool printable = true;
    for (char32_t cp : *textCps) printable = printable && base::isPrintable(cp);
    if (printable) check(quoted == "\"" + text + "\"", name, "a printable text was escaped");
  }
  return 0;
}

}  // namespace fuzz
