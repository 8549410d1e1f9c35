/*
 * Walks a serialized descriptor set in two stages that share no state. The first splits the set
 * into files and each file into its top-level message and enum types, as views into the caller's
 * bytes. The second takes those views, descends into each type, and copies names, fields and enum
 * values into maps that own their strings. The package becomes the first scope, and each message's
 * full name becomes the scope of the types nested in it.
 */
#include "internal/re300/descriptor_set.h"

#include <optional>

#include <fmt/format.h>

#include "internal/re300/wire_fields.h"

namespace re300::descriptor {
namespace {

using google::protobuf::internal::WireFormatLite;

// Field numbers and values of google/protobuf/descriptor.proto.
enum : int {
  kSetFile = 1,
  kFilePackage = 2,
  kFileMessageType = 4,
  kFileEnumType = 5,
  kFileSyntax = 12,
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
};

// Turns a failed parse into an empty list, for callers that need not tell the two apart. Where a
// malformed type must leave no map entry, wireFields is called directly.
std::vector<WireField> fieldsOf(std::string_view bytes) {
  return wireFields(bytes).value_or(std::vector<WireField>{});
}

// The last length-delimited field with that number (a string's last
// occurrence wins, as when the runtime parses it), or empty.
std::string_view text(const std::vector<WireField>& fields, int number) {
  std::string_view value;
  for (const WireField& f : fields) {
    if (f.number == number && f.wireType == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) value = f.bytes;
  }
  return value;
}

// An empty scope, as in a file without a package, adds no dot: "A" stays "A", while scope "p.A"
// and name "B" give "p.A.B".
std::string qualified(std::string_view scope, std::string_view name) {
  return scope.empty() ? std::string(name) : fmt::format("{}.{}", scope, name);
}

void addEnum(Types& types, std::string_view scope, std::string_view bytes) {
  const std::optional<std::vector<WireField>> fields = wireFields(bytes);
  if (!fields) return;
  // Indexing creates the entry even when no value follows, so an enum without values is still
  // listed. Aliases sharing a number collapse in the set.
  std::set<std::int32_t>& values = types.enums[qualified(scope, text(*fields, kEnumName))];
  for (const WireField& f : *fields) {
    if (f.number != kEnumValue) continue;
    for (const WireField& v : fieldsOf(f.bytes)) {
      if (v.number == kEnumValueNumber && v.wireType == WireFormatLite::WIRETYPE_VARINT) {
        // Protobuf sign-extends a negative enum number to 64 bits; the cast keeps the low 32, so
        // -1 comes back as -1.
        values.insert(static_cast<std::int32_t>(v.varint));
      }
    }
  }
}

Field fieldOf(std::string_view bytes) {
  Field field;
  for (const WireField& f : fieldsOf(bytes)) {
    switch (f.number) {
      case kFieldName: field.name = f.bytes; break;
      case kFieldNumber: field.number = static_cast<int>(f.varint); break;
      case kFieldLabel:
        // Label 2 sets only required, 3 only repeated, and 1 (optional) leaves both false.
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

void addMessage(Types& types, std::string_view scope, std::string_view bytes) {
  const std::optional<std::vector<WireField>> fields = wireFields(bytes);
  if (!fields) return;
  const std::string name = qualified(scope, text(*fields, kMessageName));
  // This reference must survive the recursion below, which inserts into the same map; std::map
  // keeps references valid on insertion.
  std::vector<Field>& declared = types.messages[name];
  for (const WireField& f : *fields) {
    if (f.number == kMessageField) declared.push_back(fieldOf(f.bytes));
    if (f.number == kMessageNestedType) addMessage(types, name, f.bytes);
    if (f.number == kMessageEnumType) addEnum(types, name, f.bytes);
  }
}

}  // namespace

std::vector<TopLevelType> topLevelTypes(std::string_view set) {
  std::vector<TopLevelType> out;
  for (const WireField& file : fieldsOf(set)) {
    if (file.number != kSetFile) continue;
    const std::optional<std::vector<WireField>> fields = wireFields(file.bytes);
    if (!fields) continue;
    // Package and syntax are looked up before the loop because syntax, field 12, is normally
    // encoded after the types it applies to.
    const std::string_view package = text(*fields, kFilePackage);
    const std::string_view syntax = text(*fields, kFileSyntax);
    for (const WireField& f : *fields) {
      if (f.number != kFileMessageType && f.number != kFileEnumType) continue;
      // Only the name is wanted: the type's fields are visited, not kept.
      const int nameNumber = f.number == kFileMessageType ? kMessageName : kEnumName;
      std::string_view name;
      const bool wellFormed = visitWireFields(f.bytes, [&](const WireField& t) {
        if (t.number == nameNumber && t.wireType == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) name = t.bytes;
      });
      // The visitor may have set a name before the parse failed, so the result decides, not the
      // name.
      if (!wellFormed) continue;
      out.push_back({package, syntax, name, f.number == kFileMessageType, f.bytes});
    }
  }
  return out;
}

Types types(std::string_view set) {
  Types out;
  for (const TopLevelType& t : topLevelTypes(set)) {
    if (t.message) {
      addMessage(out, t.package, t.encoding);
    } else {
      addEnum(out, t.package, t.encoding);
    }
  }
  return out;
}

}  // namespace re300::descriptor
