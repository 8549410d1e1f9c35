#include "internal/re300/required_fields.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace re300 {
namespace {

using google::protobuf::io::CodedInputStream;
using google::protobuf::internal::WireFormatLite;

// One field of an encoding: its number, wire type and value (the varint, or
// the bytes of a length-delimited field; other values are skipped).
struct WireField {
  int number = 0;
  WireFormatLite::WireType wireType = WireFormatLite::WIRETYPE_VARINT;
  std::uint64_t varint = 0;
  std::string_view bytes;
};

// The fields of an encoding in order, or nothing when it is malformed.
std::optional<std::vector<WireField>> wireFields(std::string_view data) {
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  CodedInputStream in(reinterpret_cast<const std::uint8_t*>(data.data()),
                      static_cast<int>(data.size()));
  std::vector<WireField> fields;
  while (std::uint32_t tag = in.ReadTag()) {
    WireField f;
    f.number = WireFormatLite::GetTagFieldNumber(tag);
    f.wireType = WireFormatLite::GetTagWireType(tag);
    if (f.wireType == WireFormatLite::WIRETYPE_VARINT) {
      if (!in.ReadVarint64(&f.varint)) return std::nullopt;
    } else if (f.wireType == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      int size = 0;
      if (!in.ReadVarintSizeAsInt(&size)) return std::nullopt;
      int start = in.CurrentPosition();
      if (!in.Skip(size)) return std::nullopt;
      f.bytes = data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(size));
    } else if (!WireFormatLite::SkipField(&in, tag)) {
      return std::nullopt;
    }
    fields.push_back(f);
  }
  if (in.CurrentPosition() != static_cast<int>(data.size())) return std::nullopt;
  return fields;
}

// Field numbers and values of google/protobuf/descriptor.proto.
enum : int {
  kSetFile = 1,
  kFilePackage = 2,
  kFileMessageType = 4,
  kFileEnumType = 5,
  kMessageName = 1,
  kMessageField = 2,
  kMessageNestedType = 3,
  kMessageEnumType = 4,
  kFieldName = 1,
  kFieldNumber = 3,
  kFieldLabel = 4,
  kFieldType = 5,
  kFieldTypeName = 6,
  kEnumName = 1,
  kEnumValue = 2,
  kEnumValueNumber = 2,
  kLabelRequired = 2,
  kLabelRepeated = 3,
  kTypeGroup = 10,
  kTypeMessage = 11,
  kTypeEnum = 14,
};

// What the walk needs of a field.
struct Field {
  std::string name;
  int number = 0;
  bool required = false;
  bool repeated = false;
  int type = 0;          // FieldDescriptorProto.Type
  std::string typeName;  // full name of the message or enum type
};

struct Schema {
  std::map<std::string, std::vector<Field>, std::less<>> messages;  // fields in declaration order
  std::map<std::string, std::set<std::int32_t>, std::less<>> enums;  // values
};

std::string qualified(std::string_view scope, std::string_view name) {
  return scope.empty() ? std::string(name) : fmt::format("{}.{}", scope, name);
}

// The name field of a descriptor message (DescriptorProto, EnumDescriptorProto).
std::string_view nameOf(const std::vector<WireField>& fields, int number) {
  std::string_view name;
  for (const WireField& f : fields) {
    if (f.number == number && f.wireType == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) name = f.bytes;
  }
  return name;
}

void addEnum(Schema& schema, std::string_view scope, std::string_view bytes) {
  auto fields = wireFields(bytes);
  if (!fields) return;
  std::set<std::int32_t>& values = schema.enums[qualified(scope, nameOf(*fields, kEnumName))];
  for (const WireField& f : *fields) {
    if (f.number != kEnumValue) continue;
    for (const WireField& v : wireFields(f.bytes).value_or(std::vector<WireField>{})) {
      if (v.number == kEnumValueNumber && v.wireType == WireFormatLite::WIRETYPE_VARINT) {
        values.insert(static_cast<std::int32_t>(v.varint));
      }
    }
  }
}

Field fieldOf(std::string_view bytes) {
  Field field;
  for (const WireField& f : wireFields(bytes).value_or(std::vector<WireField>{})) {
    switch (f.number) {
      case kFieldName: field.name = f.bytes; break;
      case kFieldNumber: field.number = static_cast<int>(f.varint); break;
      case kFieldLabel:
        field.required = f.varint == kLabelRequired;
        field.repeated = f.varint == kLabelRepeated;
        break;
      case kFieldType: field.type = static_cast<int>(f.varint); break;
      case kFieldTypeName:
        // protoc writes type names fully qualified, with a leading dot.
        field.typeName = f.bytes.starts_with('.') ? f.bytes.substr(1) : f.bytes;
        break;
      default: break;
    }
  }
  return field;
}

void addMessage(Schema& schema, std::string_view scope, std::string_view bytes) {
  auto fields = wireFields(bytes);
  if (!fields) return;
  std::string name = qualified(scope, nameOf(*fields, kMessageName));
  std::vector<Field>& declared = schema.messages[name];
  for (const WireField& f : *fields) {
    if (f.number == kMessageField) declared.push_back(fieldOf(f.bytes));
    if (f.number == kMessageNestedType) addMessage(schema, name, f.bytes);
    if (f.number == kMessageEnumType) addEnum(schema, name, f.bytes);
  }
}

Schema parseSchema(std::string_view descriptorSet) {
  Schema schema;
  for (const WireField& file : wireFields(descriptorSet).value_or(std::vector<WireField>{})) {
    if (file.number != kSetFile) continue;
    auto fields = wireFields(file.bytes);
    if (!fields) continue;
    std::string_view package = nameOf(*fields, kFilePackage);
    for (const WireField& f : *fields) {
      if (f.number == kFileMessageType) addMessage(schema, package, f.bytes);
      if (f.number == kFileEnumType) addEnum(schema, package, f.bytes);
    }
  }
  return schema;
}

WireFormatLite::WireType wireTypeOf(int type) {
  return WireFormatLite::WireTypeForFieldType(static_cast<WireFormatLite::FieldType>(type));
}

// Whether the runtime keeps f's value as the field's (rather than as an
// unknown field): the wire type matches, and an enum value is one the enum
// declares (proto2 enums are closed).
bool kept(const Schema& schema, const Field& field, const WireField& f) {
  if (field.type < 1 || field.type > WireFormatLite::MAX_FIELD_TYPE) return false;
  if (f.wireType != wireTypeOf(field.type)) return false;
  if (field.type != kTypeEnum) return true;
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
    if (field->type != kTypeMessage) continue;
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
  return missingIn(parseSchema(descriptorSet), typeName, bytes);
}

std::string missingFields(const google::protobuf::MessageLite& m) {
  static const Schema schema = parseSchema(schemaDescriptorSet());
  std::string bytes;
  if (!m.SerializePartialToString(&bytes)) return {};
  return missingIn(schema, m.GetTypeName(), bytes);
}

}  // namespace re300
