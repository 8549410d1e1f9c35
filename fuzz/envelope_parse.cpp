#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "internal/re300/message_codec.h"
#include "proto/re300/re300.pb.h"

// Input layout: byte 0 picks the message type, the rest is its encoding.
namespace fuzz {
namespace {

constexpr const char* name = "envelope_parse";

namespace gen = com::protobuf::gen;

// A message that parses must encode again, and its encoding must parse to
// the same encoding: nothing the card sends can make marshal fail later.
template <class Message>
void parse(std::string_view bytes) {
  Message m;
  if (re300::unmarshal(bytes, m)) return;
  auto encoded = re300::marshal(m);
  check(encoded.has_value(), name, "a parsed message does not marshal");
  Message again;
  check(!re300::unmarshal(*encoded, again), name, "a marshalled message does not parse");
  auto reencoded = re300::marshal(again);
  check(reencoded.has_value() && *reencoded == *encoded, name, "encoding is not stable");
}

}  // namespace

int envelopeParse(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0: parse<gen::Mc30UserProWrapper>(bytes); break;
    case 1: parse<gen::GetControlCardStatusResponse>(bytes); break;
    case 2: parse<gen::GetSlaveShareResponse>(bytes); break;
    case 3: parse<gen::SetPowerRelayDriveStatusResponse>(bytes); break;
    case 4: parse<gen::DebugSetFanSpeedResponse>(bytes); break;
    default: parse<gen::GetSystemConfigResponse>(bytes); break;
  }
  return 0;
}

}  // namespace fuzz
