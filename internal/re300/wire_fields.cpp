#include "internal/re300/wire_fields.h"

#include <limits>

#include <google/protobuf/io/coded_stream.h>

namespace re300 {

using google::protobuf::io::CodedInputStream;
using google::protobuf::internal::WireFormatLite;

std::optional<std::vector<WireField>> wireFields(std::string_view data) {
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  CodedInputStream in(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<int>(data.size()));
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
      const int start = in.CurrentPosition();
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

}  // namespace re300
