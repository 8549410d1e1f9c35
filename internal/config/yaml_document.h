// The first document of a YAML text as a tree, read with libfyaml, a YAML 1.2
// parser that passes the public YAML test suite. The tree keeps what the
// strict decoder needs: each node's kind, line and scalar text, whether a
// scalar is text by its form (quoted, a block scalar, or tagged as a string),
// and the merge key. An alias is the node its anchor names, shared, so the
// decoder can bound how many nodes aliases make it visit.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace config {

struct YamlNode {
  enum class Kind : unsigned char { null, scalar, sequence, mapping };
  Kind kind = Kind::null;
  bool flow = false;   // a collection written in flow style ([...] or {...})
  bool text = false;   // a scalar that is text whatever it holds
  bool merge = false;  // the plain merge key "<<"
  int line = 0;        // counted from 1
  std::string value;   // a scalar's text, escapes decoded
  // A sequence's entries; a mapping's keys and values, alternating.
  std::vector<const YamlNode*> items;
};

class YamlDocument {
 public:
  YamlDocument() = default;
  // Nodes point at each other: the document moves, it is never copied.
  YamlDocument(YamlDocument&&) = default;
  YamlDocument& operator=(YamlDocument&&) = default;
  YamlDocument(const YamlDocument&) = delete;
  YamlDocument& operator=(const YamlDocument&) = delete;

  // The first document of text; documents after it are not read. ErrEOF when
  // text holds no document at all; "yaml: line N: <problem>" when it is not
  // YAML.
  static base::Result<YamlDocument> parse(std::string_view text);

  const YamlNode& root() const { return nodes_.front(); }

  // Collections nested deeper than this are refused: the decoder walks the
  // tree recursively. A valid configuration nests about a dozen levels.
  static constexpr std::size_t maxDepth = 512;

 private:
  friend class YamlBuilder;
  std::deque<YamlNode> nodes_;
};

}  // namespace config
