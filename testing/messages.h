// Helpers shared by the schema's tests: byte strings written as hex text and
// messages made by their schema name.
#pragma once

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include "internal/re300/required_fields.h"

namespace testsupport {

// "08 01 10 64" -> the four bytes 0x08 0x01 0x10 0x64.
inline std::string hex(std::string_view text) {
  std::string out;
  std::istringstream in{std::string(text)};
  std::string byte;
  while (in >> byte) out.push_back(static_cast<char>(std::strtoul(byte.c_str(), nullptr, 16)));
  return out;
}

// The bytes as upper-case hex pairs separated by spaces, for readable failures.
inline std::string toHex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

// The whole schema as one file, built from the embedded descriptor set (the
// schema pool builds its types one by one; these tests walk all of them).
inline const google::protobuf::FileDescriptor* schemaFile() {
  static const google::protobuf::FileDescriptor* file = [] {
    static auto* pool = new google::protobuf::DescriptorPool();
    google::protobuf::FileDescriptorSet set;
    const std::string_view bytes = re300::schemaDescriptorSet();
    if (!set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) || set.file_size() != 1) std::abort();
    return pool->BuildFile(set.file(0));
  }();
  return file;
}

// The descriptor of the schema message with the given short name, or nullptr.
inline const google::protobuf::Descriptor* messageType(std::string_view name) {
  return schemaFile()->FindMessageTypeByName(std::string(name));
}

// A new, empty dynamic message of the named schema message, or nullptr when
// the schema has no such message.
inline std::unique_ptr<google::protobuf::Message> newMessage(std::string_view name) {
  static auto* factory = new google::protobuf::DynamicMessageFactory();
  const google::protobuf::Descriptor* d = messageType(name);
  if (d == nullptr) return nullptr;
  return std::unique_ptr<google::protobuf::Message>(factory->GetPrototype(d)->New());
}

}  // namespace testsupport
