// The names of the schema's messages, made at build time from re300.proto, so
// that naming a message needs no descriptor.
#pragma once

#include <span>
#include <string_view>

namespace re300 {

// The schema's top-level message names in the schema's order (the envelope
// first), without the package.
std::span<const std::string_view> schemaNames();

}  // namespace re300
