#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/re300/exchange.h"
#include "internal/re300/frame.h"
#include "internal/re300/testing/scripted_transport.h"
#include "internal/re300/message_codec.h"
#include "proto/re300/re300.pb.h"

// Input layout:
//   byte 0      bit 0: the rest is a list of envelopes that the target frames
//               itself (each a big-endian 16-bit length and that many bytes),
//               so checksums are right and the envelope matching is reached;
//               clear: the rest is the raw byte stream from the card.
//               bits 1-3: the size of each read (the exchange reads up to 512).
//   bytes 1-4   the request's PID, big-endian (any 32-bit value).
//   bytes 5-    the stream or the envelopes.
namespace fuzz {
namespace {

constexpr const char* name = "exchange_read";
constexpr std::int32_t address = 3;

using Wrapper = com::protobuf::gen::Mc30UserProWrapper;
using StatusRequest = com::protobuf::gen::GetControlCardStatusRequest;
using StatusResponse = com::protobuf::gen::GetControlCardStatusResponse;

std::int32_t responsePID(std::int32_t pid) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(pid) + 1U);
}

std::string_view textOf(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

re300::testing::Bytes framedEnvelopes(std::span<const std::uint8_t> rest) {
  re300::testing::Bytes stream;
  while (rest.size() >= 2) {
    const std::size_t len = std::min<std::size_t>((rest[0] << 8) | rest[1], rest.size() - 2);
    auto frame = re300::Encode(rest.subspan(2, len));
    if (frame) stream.insert(stream.end(), frame->begin(), frame->end());
    rest = rest.subspan(2 + len);
  }
  return stream;
}

// Whether some checksummed frame anywhere in stream carries the response of
// the request (PID pid + 1, request identifier reqid) whose message encodes
// exactly as got: the only thing the exchange may accept.
bool streamHoldsResponse(std::span<const std::uint8_t> stream, std::int32_t pid, std::int32_t reqid,
                         const std::string& got) {
  for (std::size_t i = 0; i + re300::overhead <= stream.size(); ++i) {
    if (stream[i] != re300::Start || stream[i + 1] != re300::Version) continue;
    const std::size_t len = (stream[i + 2] << 8) | stream[i + 3];
    if (len > re300::MaxPayloadLen || i + len + re300::overhead > stream.size()) continue;
    const auto payload = stream.subspan(i + re300::headerLen, len);
    const std::size_t sumAt = i + re300::headerLen + len;
    if (re300::checksum(payload) != ((stream[sumAt] << 8) | stream[sumAt + 1])) continue;
    Wrapper env;
    if (re300::unmarshal(textOf(payload), env)) continue;
    if (env.cmd() != responsePID(pid) || env.reqid() != reqid) continue;
    StatusResponse resp;
    if (re300::unmarshal(env.payload(), resp)) continue;
    if (resp.SerializeAsString() == got) return true;
  }
  return false;
}

}  // namespace

int exchangeRead(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t mode = data[0];
  const std::int32_t pid = static_cast<std::int32_t>(
      (std::uint32_t{data[1]} << 24) | (std::uint32_t{data[2]} << 16) | (std::uint32_t{data[3]} << 8) | data[4]);
  const std::span<const std::uint8_t> rest(data + 5, size - 5);
  const re300::testing::Bytes stream =
      (mode & 1) ? framedEnvelopes(rest) : re300::testing::Bytes(rest.begin(), rest.end());
  static constexpr std::size_t readSizes[] = {4096, 1, 2, 3, 7, 64, 511, 513};
  const std::size_t readSize = readSizes[(mode >> 1) & 7];

  auto transport = std::make_shared<re300::testing::ScriptedTransport>();
  transport->setEOFWhenDrained(true);
  for (std::size_t at = 0; at < stream.size(); at += readSize) {
    const std::size_t n = std::min(readSize, stream.size() - at);
    transport->queueRead(re300::testing::Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                               stream.begin() + static_cast<std::ptrdiff_t>(at + n)));
  }

  re300::Conn c(transport, address, base::discardLogger());
  StatusRequest req;
  StatusResponse resp;
  const base::Error err = c.roundTrip(base::Context::background(), pid, req, resp);

  // The request went out whole, as one frame with the expected envelope.
  const auto writes = transport->writes();
  check(writes.size() == 1, name, "not exactly one write");
  const re300::DecodeResult sent = re300::Decode(writes[0]);
  check(!sent.err && sent.discard == writes[0].size(), name, "the written request is not one frame");
  Wrapper env;
  check(!re300::unmarshal(textOf(sent.payload), env), name, "the written envelope does not parse");
  check(env.cmd() == pid && env.address() == address, name, "the written envelope has the wrong PID or address");
  const std::int32_t reqid = env.reqid();

  if (err) {
    // Only two ways to fail here: the stream ran out, or the matching
    // response carried a payload that does not parse.
    const std::string text = err.text();
    check(base::errorIs(err, base::ErrEOF) || text.starts_with("unmarshal PID "), name,
          "unexpected failure of the exchange");
    return 0;
  }
  check(streamHoldsResponse(stream, pid, reqid, resp.SerializeAsString()), name,
        "accepted a response that no matching frame carries");
  return 0;
}

}  // namespace fuzz
