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

std::string_view stripByteOrderMark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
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
