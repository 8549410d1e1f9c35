/*
 * Splits a protobuf encoding into its top-level fields without a schema. visitWireFields does the
 * parsing and hands over each field once its value is read whole; wireFields collects them and
 * drops the partial list when parsing fails.
 */
#include "internal/re300/wire_fields.h"

#include <limits>

#include <google/protobuf/io/coded_stream.h>

namespace re300 {

using google::protobuf::io::CodedInputStream;
using google::protobuf::internal::WireFormatLite;

bool visitWireFields(std::string_view data, const std::function<void(const WireField&)>& visit) {
  // CodedInputStream takes its size as an int.
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  CodedInputStream in(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<int>(data.size()));
  while (std::uint32_t tag = in.ReadTag()) {
    WireField f;
    f.number = WireFormatLite::GetTagFieldNumber(tag);
    f.wireType = WireFormatLite::GetTagWireType(tag);
    if (f.wireType == WireFormatLite::WIRETYPE_VARINT) {
      if (!in.ReadVarint64(&f.varint)) return false;
    } else if (f.wireType == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      int size = 0;
      if (!in.ReadVarintSizeAsInt(&size)) return false;
      const int start = in.CurrentPosition();
      if (!in.Skip(size)) return false;
      // A view into data, not a copy, so it is valid only as long as the caller's buffer.
      f.bytes = data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(size));
    } else if (!WireFormatLite::SkipField(&in, tag)) {
      return false;
    }
    visit(f);
  }
  // ReadTag returns 0 at the end and on an unreadable tag alike; the position shows whether input
  // was left over.
  return in.CurrentPosition() == static_cast<int>(data.size());
}

std::optional<std::vector<WireField>> wireFields(std::string_view data) {
  std::vector<WireField> fields;
  if (!visitWireFields(data, [&fields](const WireField& f) { fields.push_back(f); })) return std::nullopt;
  return fields;
}

}  // namespace re300
