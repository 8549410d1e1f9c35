#include "internal/re300/required_fields.h"

#include <google/protobuf/wire_format_lite.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "internal/re300/descriptor_set.h"
#include "internal/re300/wire_fields.h"

namespace re300 {
namespace {

using google::protobuf::internal::WireFormatLite;
using descriptor::Field;
using Schema = descriptor::Types;

WireFormatLite::WireType wireTypeOf(int type) {
  return WireFormatLite::WireTypeForFieldType(static_cast<WireFormatLite::FieldType>(type));
}

// Whether the runtime keeps f's value as the field's (rather than as an
// unknown field): the wire type matches, and an enum value is one the enum
// declares (proto2 enums are closed).
bool kept(const Schema& schema, const Field& field, const WireField& f) {
  if (field.type < 1 || field.type > WireFormatLite::MAX_FIELD_TYPE) return false;
  if (f.wireType != wireTypeOf(field.type)) return false;
  if (field.type != WireFormatLite::TYPE_ENUM) return true;
  auto e = schema.enums.find(field.typeName);
  return e == schema.enums.end() || e->second.contains(static_cast<std::int32_t>(f.varint));
}

// Appends the missing required fields of the message of type `type` encoded as
// bytes, each name after prefix, as the full runtime's
// ReflectionOps::FindInitializationErrors does.
void walk(const Schema& schema, std::string_view type, std::string_view bytes,
          const std::string& prefix, std::vector<std::string>& missing) {
  auto message = schema.messages.find(type);
  if (message == schema.messages.end()) return;
  const std::vector<Field>& declared = message->second;
  auto fields = wireFields(bytes);
  if (!fields) return;

  std::set<int> present;
  // Encodings of the set sub-messages by field number: one per element of a
  // repeated field; the occurrences of a singular one concatenated, which
  // merges them as the runtime does.
  std::map<int, std::vector<std::string>> subMessages;
  for (const WireField& f : *fields) {
    auto field = std::find_if(declared.begin(), declared.end(),
                              [&](const Field& d) { return d.number == f.number; });
    if (field == declared.end() || !kept(schema, *field, f)) continue;
    present.insert(f.number);
    if (field->type != WireFormatLite::TYPE_MESSAGE) continue;
    std::vector<std::string>& encodings = subMessages[f.number];
    if (field->repeated || encodings.empty()) {
      encodings.emplace_back(f.bytes);
    } else {
      encodings.front().append(f.bytes);
    }
  }

  for (const Field& field : declared) {
    if (field.required && !present.contains(field.number)) missing.push_back(prefix + field.name);
  }
  for (const auto& [number, encodings] : subMessages) {
    const Field& field = *std::find_if(declared.begin(), declared.end(),
                                       [&](const Field& d) { return d.number == number; });
    for (std::size_t i = 0; i < encodings.size(); ++i) {
      std::string sub = field.repeated ? fmt::format("{}{}[{}].", prefix, field.name, i)
                                       : fmt::format("{}{}.", prefix, field.name);
      walk(schema, field.typeName, encodings[i], sub, missing);
    }
  }
}

std::string missingIn(const Schema& schema, std::string_view type, std::string_view bytes) {
  std::vector<std::string> missing;
  walk(schema, type, bytes, "", missing);
  return fmt::format("{}", fmt::join(missing, ", "));
}

}  // namespace

std::string missingFields(std::string_view descriptorSet, std::string_view typeName,
                          std::string_view bytes) {
  return missingIn(descriptor::types(descriptorSet), typeName, bytes);
}

std::string missingFields(const google::protobuf::MessageLite& m) {
  static const Schema schema = descriptor::types(schemaDescriptorSet());
  std::string bytes;
  if (!m.SerializePartialToString(&bytes)) return {};
  return missingIn(schema, m.GetTypeName(), bytes);
}

}  // namespace re300
