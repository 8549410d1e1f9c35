#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/config/config.h"
#include "internal/config/decode.h"

namespace config {

// A null node leaves the value as it is, like every other field; otherwise
// the node's text as written is parsed as duration text.
base::Error Duration::UnmarshalYAML(const YamlNode& node) {
  base::Result<std::optional<std::string>> scalar = scalarText(node, "a duration");
  if (!scalar) return scalar.error();
  if (!*scalar) return {};
  const std::string& text = **scalar;
  base::Result<base::Duration> parsed = base::parseDuration(text);
  if (!parsed) {
    return base::wrapWithText(parsed.error(), fmt::format("invalid duration {}: {}", base::quote(text),
                                                          parsed.error().text()));
  }
  ns_ = parsed->count();
  return {};
}

}  // namespace config
