#include "internal/config/decode.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <utf8proc.h>

#include "internal/base/quote.h"
#include "internal/config/decode_fields.h"
#include "internal/config/scalar.h"

namespace config::decoding {

// The state of one document's decoding.
class Decoder {
 public:
  // Counts a decoded node; refuses the node past maxDecodedNodes.
  base::Error visit(const YamlNode& node);

  // Merge keys ("<<"): the mappings whose merged keys are being decoded, so
  // that a mapping merged into itself is refused instead of followed for
  // ever. enterMerge refuses merges nested deeper than maxMergeDepth.
  base::Error enterMerge(const YamlNode& mapping);
  void leaveMerge();
  base::Error checkMergeSource(const YamlNode& source) const;

 private:
  // Upper bound on the nodes decoded from one document. Aliases let a small
  // file name the same large subtree many times; without a bound the decoded
  // record could grow far beyond the file.
  static constexpr std::size_t maxDecodedNodes = 1'000'000;
  static constexpr std::size_t maxMergeDepth = 64;

  std::size_t decoded_ = 0;
  std::vector<const YamlNode*> merging_;
};

namespace {

// Values printed in decoder errors are cut to this many bytes, so a huge
// scalar does not make a huge message.
constexpr std::size_t maxShownValue = 40;

std::string shown(std::string_view value) {
  if (value.size() <= maxShownValue) return base::quote(value);
  std::size_t cut = maxShownValue;
  // Back up to the start of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return base::quote(value.substr(0, cut)) + "...";
}

// Keys of this file are names such as "read_timeout". A key that holds other
// characters is often a value run into its key ("password:s3cret" in a flow
// mapping, "token s3cret"), so messages show a key only up to its first
// character outside the name characters. Letters and digits of any script
// are name characters, and blanks at the end of a key hold no value: such a
// key is shown whole, as written ("totem_id ", "tötem_id").
bool isNameCharacter(utf8proc_int32_t cp) {
  if (cp < 0x80) {
    const char c = static_cast<char>(cp);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  }
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

// The length of key's leading name characters, at most maxShownValue bytes
// (never cutting a character).
std::size_t nameLength(std::string_view key) {
  std::size_t end = 0;
  while (end < key.size()) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t width = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(key.data() + end),
                                                    static_cast<utf8proc_ssize_t>(key.size() - end), &cp);
    if (width <= 0 || !isNameCharacter(cp) || end + static_cast<std::size_t>(width) > maxShownValue) break;
    end += static_cast<std::size_t>(width);
  }
  return end;
}

std::string shownKey(std::string_view key) {
  const std::size_t end = nameLength(key);
  const bool blanksAfter = key.find_first_not_of(" \t", end) == std::string_view::npos;
  if (end == key.size() || (blanksAfter && key.size() <= maxShownValue)) return base::quote(key);
  return base::quote(key.substr(0, end)) + "...";
}

const std::string& textOf(const YamlNode& node) { return node.value; }

std::string describe(std::string_view path) {
  return path.empty() ? std::string("the configuration") : std::string(path);
}

std::string_view kindName(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::sequence:
      return "a sequence";
    case YamlNode::Kind::mapping:
      return "a mapping";
    case YamlNode::Kind::scalar:
      return "a scalar";
    default:
      return "a null";
  }
}

bool isNull(const YamlNode& node) { return node.kind == YamlNode::Kind::null; }
bool isScalar(const YamlNode& node) { return node.kind == YamlNode::Kind::scalar; }
bool isMapping(const YamlNode& node) { return node.kind == YamlNode::Kind::mapping; }
bool isSequence(const YamlNode& node) { return node.kind == YamlNode::Kind::sequence; }

// Quoted scalars ("8", '8'), block scalars and scalars tagged !!str are text,
// never numbers or booleans.
bool isTextScalar(const YamlNode& node) { return node.text; }

std::string childPath(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  return fmt::format("{}.{}", path, key);
}

base::Error expected(const YamlNode& node, std::string_view path, std::string_view want) {
  return decodeError(node, fmt::format("{}: expected {}, found {}", describe(path), want, kindName(node)));
}

base::Error cannotDecode(const YamlNode& node, std::string_view path, std::string_view want) {
  std::string_view quoted = isTextScalar(node) ? "the quoted text " : "";
  return decodeError(node, fmt::format("{}: cannot decode {}{} as {}", describe(path), quoted,
                                       shown(textOf(node)), want));
}

using Wide = __int128;

// The integer a scalar stands for, as a 128-bit value, or an error naming the
// problem. Integral floating-point forms (8.0, 1e5) are integers; numbers with
// a fraction are refused rather than truncated.
base::Result<Wide> integerOf(const YamlNode& node, const std::string& path) {
  if (isTextScalar(node)) return std::unexpected(cannotDecode(node, path, "an integer"));
  const std::string& text = textOf(node);
  YAMLInt i = parseYAMLInt(text);
  switch (i.status) {
    case YAMLInt::Status::ok:
      return i.negative ? -static_cast<Wide>(i.magnitude) : static_cast<Wide>(i.magnitude);
    case YAMLInt::Status::overflow:
      return std::unexpected(decodeError(node, fmt::format("{}: {} is out of range", describe(path), shown(text))));
    case YAMLInt::Status::notInteger:
      break;
  }
  std::optional<double> f = parseYAMLFloat(text);
  if (!f) return std::unexpected(cannotDecode(node, path, "an integer"));
  if (!std::isfinite(*f) || *f >= 0x1p64 || *f <= -0x1p64) {
    return std::unexpected(decodeError(node, fmt::format("{}: {} is out of range", describe(path), shown(text))));
  }
  if (std::trunc(*f) != *f) {
    return std::unexpected(
        decodeError(node, fmt::format("{}: {} is not a whole number", describe(path), shown(text))));
  }
  return static_cast<Wide>(*f);
}

// Common entry of the scalar decoders: counts the node and sorts out nulls
// (keep the field) and collections (an error). Returns whether a scalar is
// there to decode.
base::Result<bool> scalarEntry(Decoder& d, const YamlNode& node, const std::string& path,
                               std::string_view want) {
  if (auto err = d.visit(node)) return std::unexpected(err);
  if (isNull(node)) return false;
  if (!isScalar(node)) return std::unexpected(expected(node, path, want));
  return true;
}

// The key text of a mapping entry; keys must be scalars (a null key reads as
// the empty text).
base::Result<std::string_view> keyText(const YamlNode& key, std::string_view path) {
  if (isNull(key)) return std::string_view();
  if (!isScalar(key)) {
    return std::unexpected(decodeError(
        key, fmt::format("{}: mapping keys must be scalars, found {}", describe(path), kindName(key))));
  }
  return std::string_view(textOf(key));
}

// Every key once, before any value is decoded.
base::Error checkRepeatedKeys(const YamlNode& node, std::string_view path) {
  std::unordered_map<std::string_view, int> firstLine;
  for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
    const YamlNode& keyNode = *node.items[i];
    base::Result<std::string_view> key = keyText(keyNode, path);
    if (!key) return key.error();
    auto [pos, inserted] = firstLine.try_emplace(*key, keyNode.line);
    if (!inserted) {
      return decodeError(keyNode, fmt::format("{}: mapping key {} already defined at line {}",
                                              describe(path), shownKey(pos->first), pos->second));
    }
  }
  return {};
}

// The keys already given to the record being decoded. A mapping merged in
// with "<<" decodes only the keys that are not in it yet, so a key that the
// mapping gives itself wins over a merged one, and an earlier merged mapping
// wins over a later one.
using Claimed = std::unordered_set<std::string_view>;

base::Error decodeMapping(Decoder& d, const YamlNode& node, const std::string& path,
                          std::initializer_list<Field> fields, Claimed& claimed);

// Decodes the mappings named by the merge key of node: one mapping, or a
// sequence of mappings taken in order.
base::Error decodeMerged(Decoder& d, const YamlNode& node, const YamlNode& sources,
                         const std::string& path, std::initializer_list<Field> fields, Claimed& claimed) {
  std::vector<const YamlNode*> list;
  if (isMapping(sources)) {
    list.push_back(&sources);
  } else if (isSequence(sources)) {
    if (auto err = d.visit(sources)) return err;
    list = sources.items;
  }
  bool allMappings = !list.empty() || isSequence(sources);
  for (const YamlNode* source : list) allMappings = allMappings && isMapping(*source);
  if (!allMappings) {
    return decodeError(sources, fmt::format("{}: map merge requires map or sequence of maps as the value",
                                            describe(path)));
  }
  if (auto err = d.enterMerge(node)) return err;
  for (const YamlNode* source : list) {
    if (auto err = d.checkMergeSource(*source)) {
      d.leaveMerge();
      return err;
    }
    if (auto err = decodeMapping(d, *source, path, fields, claimed)) {
      d.leaveMerge();
      return err;
    }
  }
  d.leaveMerge();
  return {};
}

base::Error decodeMapping(Decoder& d, const YamlNode& node, const std::string& path,
                          std::initializer_list<Field> fields, Claimed& claimed) {
  if (auto err = d.visit(node)) return err;
  if (isNull(node)) return {};
  if (!isMapping(node)) return expected(node, path, "a mapping");
  if (auto err = checkRepeatedKeys(node, path)) return err;
  const YamlNode* merge = nullptr;
  for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
    const YamlNode& keyNode = *node.items[i];
    const YamlNode& value = *node.items[i + 1];
    base::Result<std::string_view> keyOrError = keyText(keyNode, path);
    if (!keyOrError) return keyOrError.error();
    std::string_view key = *keyOrError;
    if (keyNode.merge) {
      merge = &value;
      continue;
    }
    if (!claimed.emplace(key).second) continue;  // given by the mapping this one is merged into
    const Field* match = nullptr;
    for (const Field& f : fields) {
      if (f.key == key) {
        match = &f;
        break;
      }
    }
    if (match == nullptr) {
      return decodeError(keyNode, fmt::format("field {} not found in {}", shownKey(key), describe(path)));
    }
    if (auto err = match->decode(d, value, childPath(path, match->key))) return err;
  }
  if (merge != nullptr) return decodeMerged(d, node, *merge, path, fields, claimed);
  return {};
}

}  // namespace

base::Error decodeRecord(Decoder& d, const YamlNode& node, const std::string& path,
                         std::initializer_list<Field> fields) {
  Claimed claimed;
  return decodeMapping(d, node, path, fields, claimed);
}

// --- scalars -----------------------------------------------------------------

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, std::string& out) {
  base::Result<bool> present = scalarEntry(d, node, path, "a text");
  if (!present) return present.error();
  if (!*present) return {};
  out = textOf(node);
  return {};
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, bool& out) {
  base::Result<bool> present = scalarEntry(d, node, path, "a boolean");
  if (!present) return present.error();
  if (!*present) return {};
  std::optional<bool> value;
  if (!isTextScalar(node)) value = parseYAMLBool(textOf(node));
  if (!value) return cannotDecode(node, path, "a boolean");
  out = *value;
  return {};
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, double& out) {
  base::Result<bool> present = scalarEntry(d, node, path, "a number");
  if (!present) return present.error();
  if (!*present) return {};
  if (isTextScalar(node)) return cannotDecode(node, path, "a number");
  const std::string& text = textOf(node);
  YAMLInt i = parseYAMLInt(text);
  if (i.status == YAMLInt::Status::ok) {
    double magnitude = static_cast<double>(i.magnitude);
    out = i.negative ? -magnitude : magnitude;
    return {};
  }
  std::optional<double> value = parseYAMLFloat(text);
  if (!value) return cannotDecode(node, path, "a number");
  out = *value;
  return {};
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, Duration& out) {
  base::Result<bool> present = scalarEntry(d, node, path, "a duration");
  if (!present) return present.error();
  if (!*present) return {};
  return out.UnmarshalYAML(node);
}

template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, T& out) {
  base::Result<bool> present = scalarEntry(d, node, path, "an integer");
  if (!present) return present.error();
  if (!*present) return {};
  base::Result<Wide> integer = integerOf(node, path);
  if (!integer) return integer.error();
  const Wide value = *integer;
  constexpr Wide lo = std::numeric_limits<T>::min();
  constexpr Wide hi = std::numeric_limits<T>::max();
  if (value < lo || value > hi) {
    return decodeError(node, fmt::format("{}: {} is out of range ({} to {})", describe(path),
                                         shown(textOf(node)), std::numeric_limits<T>::min(),
                                         std::numeric_limits<T>::max()));
  }
  out = static_cast<T>(value);
  return {};
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path,
                        std::optional<std::int64_t>& out) {
  if (isNull(node)) {
    if (auto err = d.visit(node)) return err;
    out.reset();
    return {};
  }
  std::int64_t value = out.value_or(0);
  if (auto err = decodeValue(d, node, path, value)) return err;
  out = value;
  return {};
}

// A list in the file replaces the field's list whole; each entry starts from
// its type's zero value, so a null entry ("- ~", or "-" with nothing after
// it) is an entry that keeps the zero value.
template <class T>
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, std::vector<T>& out) {
  if (auto err = d.visit(node)) return err;
  if (isNull(node)) {
    out.clear();
    return {};
  }
  if (!isSequence(node)) return expected(node, path, "a sequence");
  out.clear();
  out.reserve(node.items.size());
  for (std::size_t index = 0; index < node.items.size(); ++index) {
    out.emplace_back();
    if (auto err = decodeValue(d, *node.items[index], fmt::format("{}[{}]", path, index), out.back())) return err;
  }
  return {};
}

// The integer and list fields the records have.
template base::Error decodeValue(Decoder&, const YamlNode&, const std::string&, std::int64_t&);
template base::Error decodeValue(Decoder&, const YamlNode&, const std::string&, std::int32_t&);
template base::Error decodeValue(Decoder&, const YamlNode&, const std::string&, std::uint8_t&);
template base::Error decodeValue(Decoder&, const YamlNode&, const std::string&, std::uint16_t&);
template base::Error decodeValue(Decoder&, const YamlNode&, const std::string&, std::uint64_t&);
template base::Error decodeValue(Decoder&, const YamlNode&, const std::string&, std::vector<std::string>&);
template base::Error decodeValue(Decoder&, const YamlNode&, const std::string&, std::vector<std::int64_t>&);
template base::Error decodeValue(Decoder&, const YamlNode&, const std::string&,
                                 std::vector<NovaStarControllerConfig>&);
template base::Error decodeValue(Decoder&, const YamlNode&, const std::string&,
                                 std::vector<NovaStarReceivingCardConfig>&);

base::Error Decoder::visit(const YamlNode& node) {
  if (++decoded_ > maxDecodedNodes) {
    return decodeError(node, "document contains excessive aliasing");
  }
  return {};
}

base::Error Decoder::enterMerge(const YamlNode& mapping) {
  if (merging_.size() >= maxMergeDepth) return decodeError(mapping, "merge keys are nested too deeply");
  merging_.push_back(&mapping);
  return {};
}

void Decoder::leaveMerge() { merging_.pop_back(); }

// A mapping that merges itself, directly or through the mappings it merges,
// would be decoded for ever.
base::Error Decoder::checkMergeSource(const YamlNode& source) const {
  for (const YamlNode* m : merging_) {
    if (m == &source) return decodeError(source, "anchor value contains itself");
  }
  return {};
}

}  // namespace config::decoding

namespace config {

base::Error decodeError(const YamlNode& node, std::string_view text) {
  if (node.line <= 0) return base::newError(fmt::format("yaml: {}", text));
  return base::newError(fmt::format("yaml: line {}: {}", node.line, text));
}

base::Result<std::optional<std::string>> scalarText(const YamlNode& node, std::string_view want) {
  using namespace decoding;
  if (isNull(node)) return std::nullopt;
  if (!isScalar(node)) {
    return std::unexpected(decodeError(node, fmt::format("expected {}, found {}", want, kindName(node))));
  }
  return textOf(node);
}

base::Error decodeConfig(const YamlNode& root, Config& out) {
  decoding::Decoder decoder;
  return decoding::decodeValue(decoder, root, std::string(), out);
}

}  // namespace config
