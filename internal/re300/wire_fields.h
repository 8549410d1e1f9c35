// The fields of a protobuf encoding read one by one on the lite runtime,
// without knowing the message type: for the code that walks an encoding by
// its schema (the descriptor set's reader, the names of missing required
// fields).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <google/protobuf/wire_format_lite.h>

namespace re300 {

// One field of an encoding: its number, wire type and value (the varint, or
// the bytes of a length-delimited field; other values are skipped).
struct WireField {
  int number = 0;
  google::protobuf::internal::WireFormatLite::WireType wireType =
      google::protobuf::internal::WireFormatLite::WIRETYPE_VARINT;
  std::uint64_t varint = 0;
  std::string_view bytes;  // points into the encoding
};

// The fields of an encoding in order, or nothing when it is malformed (a
// truncated value, bytes left after the last field).
std::optional<std::vector<WireField>> wireFields(std::string_view data);

// Calls visit with each field of an encoding in order, keeping none; false
// when the encoding is malformed, which may be found after some fields were
// visited. For walks that look for a field or two and would otherwise
// allocate a list of every field.
bool visitWireFields(std::string_view data, const std::function<void(const WireField&)>& visit);

}  // namespace re300
