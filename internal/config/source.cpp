#include "internal/config/source.h"

#include <utf8proc.h>

#include <algorithm>

#include <fmt/format.h>

namespace config {
namespace {

bool allowedInYAML(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

long lineOf(std::string_view text, std::size_t offset) {
  return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
}

}  // namespace

base::Error toUTF8(std::string& content) {
  if (content.starts_with("\xEF\xBB\xBF")) {
    content.erase(0, 3);
    return {};
  }
  bool little = content.starts_with("\xFF\xFE");
  if (!little && !content.starts_with("\xFE\xFF")) return {};
  std::string out;
  out.reserve(content.size());
  long line = 1;
  auto unitAt = [&](std::size_t i) {
    auto a = static_cast<unsigned char>(content[i]);
    auto b = static_cast<unsigned char>(content[i + 1]);
    return static_cast<char32_t>(little ? (b << 8 | a) : (a << 8 | b));
  };
  auto invalid = [&] { return base::newError(fmt::format("yaml: line {}: invalid UTF-16", line)); };
  for (std::size_t i = 2; i < content.size(); i += 2) {
    if (i + 1 >= content.size()) return invalid();
    char32_t cp = unitAt(i);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return invalid();
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 3 >= content.size()) return invalid();
      char32_t low = unitAt(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return invalid();
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (cp == '\n') ++line;
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  content = std::move(out);
  return {};
}

base::Error checkSourceText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (!allowedInYAML(byte)) {
        return base::newError(fmt::format("yaml: line {}: control characters are not allowed", lineOf(text, i)));
      }
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                              static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) return base::newError(fmt::format("yaml: line {}: invalid UTF-8", lineOf(text, i)));
    if (!allowedInYAML(static_cast<char32_t>(cp))) {
      return base::newError(fmt::format("yaml: line {}: control characters are not allowed", lineOf(text, i)));
    }
    i += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace config
