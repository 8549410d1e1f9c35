// Strict decoding of a parsed YAML document into the configuration records:
// every mapping key must be declared by its record (at every depth, list
// entries included), no key may be given twice, scalars must fit the field's
// type and width, and a null keeps a field's default (a null list entry adds
// nothing). A merge key ("<<") brings the keys of other mappings into a
// record. Errors name the line (counted from 1) and the dotted key path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/config/config.h"

namespace YAML {
class Node;
}

namespace config {

class Decoder {
 public:
  // source is the text the document was parsed from; the decoder consults it
  // where the parser's tree alone is ambiguous (see decode.cpp).
  explicit Decoder(std::string_view source) : source_(source) {}

  // Decodes the document's root over out, stopping at the first error.
  base::Error decode(const YAML::Node& root, Config& out);

  // Upper bound on the nodes decoded from one document. Aliases let a small
  // file name the same large subtree many times; without a bound the decoded
  // record could grow far beyond the file.
  static constexpr std::size_t maxDecodedNodes = 1'000'000;

  // Internal to the decoding functions.
  base::Error visit(const YAML::Node& node);
  base::Error checkScalarSource(const YAML::Node& node) const;
  base::Error checkNullEntry(const YAML::Node& sequence, const YAML::Node& entry) const;
  bool valueColonFollows(const YAML::Node& key) const;

  // Merge keys ("<<"): the mappings whose merged keys are being decoded, so
  // that a mapping merged into itself is refused instead of followed for
  // ever. enterMerge refuses merges nested deeper than maxMergeDepth.
  static constexpr std::size_t maxMergeDepth = 64;
  base::Error enterMerge(const YAML::Node& mapping);
  void leaveMerge();
  base::Error checkMergeSource(const YAML::Node& source) const;

 private:
  std::string_view source_;
  std::size_t decoded_ = 0;
  std::vector<const YAML::Node*> merging_;
};

// "yaml: line N: text", or "yaml: text" when the node has no position.
base::Error decodeError(const YAML::Node& node, std::string_view text);

// The scalar text of a node as YAML means it (escapes decoded to their code
// points, see yaml_text.h), for decoding hooks: a null node gives no text and
// no error, a collection is an error.
base::Result<std::optional<std::string>> scalarText(const YAML::Node& node, std::string_view want);

}  // namespace config
