// Strict decoding of a parsed YAML document into the configuration records:
// every mapping key must be declared by its record (at every depth, list
// entries included), no key may be given twice, scalars must fit the field's
// type and width, and a null keeps a field's default (a null list entry is an
// entry with its type's zero value). A merge key ("<<") brings the keys of
// other mappings into a record. Errors name the line (counted from 1) and the
// dotted key path. The engine is decode.cpp; the keys of each record are in
// record_keys.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/config/yaml_document.h"

namespace config {

// Decodes the document's root over out, stopping at the first error. Aliases
// are followed within a budget of decoded nodes, so a small file cannot name
// a large subtree without end; merges nested too deeply, or a mapping merged
// into itself, are refused.
base::Error decodeConfig(const YamlNode& root, Config& out);

// "yaml: line N: text".
base::Error decodeError(const YamlNode& node, std::string_view text);

// The scalar text of a node, for decoding hooks: a null node gives no text and
// no error, a collection is an error.
base::Result<std::optional<std::string>> scalarText(const YamlNode& node, std::string_view want);

}  // namespace config
