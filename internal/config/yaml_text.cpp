#include "internal/config/yaml_text.h"

#include <utf8proc.h>

namespace config {
namespace {

// The length of the valid UTF-8 sequence at the start of s, or 0 when s does
// not start with one.
std::size_t sequenceLength(std::string_view s) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                            static_cast<utf8proc_ssize_t>(s.size()), &cp);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

std::string yamlText(std::string_view parsed) {
  std::string out;
  out.reserve(parsed.size() + 2);
  for (std::size_t i = 0; i < parsed.size();) {
    auto byte = static_cast<unsigned char>(parsed[i]);
    if (byte < 0x80) {
      out += parsed[i];
      ++i;
      continue;
    }
    if (std::size_t n = sequenceLength(parsed.substr(i)); n > 0) {
      out.append(parsed.substr(i, n));
      i += n;
      continue;
    }
    // Two bytes: 110000xx 10xxxxxx for U+0080 to U+00FF.
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
    ++i;
  }
  return out;
}

}  // namespace config
