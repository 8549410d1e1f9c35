// The reader of a serialized google.protobuf.FileDescriptorSet (the schema's
// is embedded at build time: schemaDescriptorSet() in required_fields.h) on
// the lite runtime, which has no descriptor classes. The one place that knows
// descriptor.proto's field numbers: the schema pool builds its descriptors
// from the top-level types it finds, the codec names missing required fields
// from the message and enum types it reads, and the catalogue numbers the
// messages in the order it lists them.
//
// A malformed set, file or type reads as empty.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace re300::descriptor {

// A top-level message or enum type of one of the set's files, in the file's
// order.
struct TopLevelType {
  std::string_view package;  // the file's package ("com.protobuf.gen")
  std::string_view syntax;   // the file's syntax, empty for proto2
  std::string_view name;     // without the package
  bool message = false;      // a message type, else an enum type
  std::string_view encoding;  // its DescriptorProto or EnumDescriptorProto
};

// The top-level types of every file of the set, files in the set's order.
// The views point into set.
std::vector<TopLevelType> topLevelTypes(std::string_view set);

// One field of a message type, as far as the encoding of a message needs it.
struct Field {
  std::string name;
  int number = 0;
  bool required = false;
  bool repeated = false;
  int type = 0;          // FieldDescriptorProto.Type: WireFormatLite::FieldType's numbers
  std::string typeName;  // full name of its message or enum type, without a leading dot
};

// The message types (nested ones included) by full name with their fields
// in declaration order, and the enum types by full name with their values.
struct Types {
  std::map<std::string, std::vector<Field>, std::less<>> messages;
  std::map<std::string, std::set<std::int32_t>, std::less<>> enums;
};

// Every message and enum type of the set.
Types types(std::string_view set);

}  // namespace re300::descriptor
