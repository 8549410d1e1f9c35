// Strict decoding of a parsed YAML document into the configuration records:
// every mapping key must be declared by its record (at every depth, list
// entries included), no key may be given twice, scalars must fit the field's
// type and width, and a null keeps a field's default (a null list entry is an
// entry with its type's zero value). A merge key ("<<") brings the keys of other mappings into a
// record. Errors name the line (counted from 1) and the dotted key path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/config/config.h"

#include "internal/config/yaml_document.h"

namespace config {

class Decoder {
 public:
  // Decodes the document's root over out, stopping at the first error.
  base::Error decode(const YamlNode& root, Config& out);

  // Upper bound on the nodes decoded from one document. Aliases let a small
  // file name the same large subtree many times; without a bound the decoded
  // record could grow far beyond the file.
  static constexpr std::size_t maxDecodedNodes = 1'000'000;

  // Internal to the decoding functions.
  base::Error visit(const YamlNode& node);

  // Merge keys ("<<"): the mappings whose merged keys are being decoded, so
  // that a mapping merged into itself is refused instead of followed for
  // ever. enterMerge refuses merges nested deeper than maxMergeDepth.
  static constexpr std::size_t maxMergeDepth = 64;
  base::Error enterMerge(const YamlNode& mapping);
  void leaveMerge();
  base::Error checkMergeSource(const YamlNode& source) const;

 private:
  std::size_t decoded_ = 0;
  std::vector<const YamlNode*> merging_;
};

// "yaml: line N: text".
base::Error decodeError(const YamlNode& node, std::string_view text);

// The scalar text of a node, for decoding hooks: a null node gives no text and
// no error, a collection is an error.
base::Result<std::optional<std::string>> scalarText(const YamlNode& node, std::string_view want);

}  // namespace config
