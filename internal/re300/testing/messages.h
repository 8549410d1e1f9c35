// Helpers shared by the schema's tests: byte strings written as hex text and
// messages made by their schema name.
#pragma once

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "proto/re300/re300.pb.h"

namespace re300::testing {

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

inline const google::protobuf::FileDescriptor* schemaFile() {
  return com::protobuf::gen::Mc30UserProWrapper::descriptor()->file();
}

// The descriptor of the schema message with the given short name, or nullptr.
inline const google::protobuf::Descriptor* messageType(std::string_view name) {
  return schemaFile()->FindMessageTypeByName(std::string(name));
}

// A new, empty instance of the generated class of the named schema message,
// or nullptr when the schema has no such message.
inline std::unique_ptr<google::protobuf::Message> newMessage(std::string_view name) {
  const google::protobuf::Descriptor* d = messageType(name);
  if (d == nullptr) return nullptr;
  return std::unique_ptr<google::protobuf::Message>(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

}  // namespace re300::testing
