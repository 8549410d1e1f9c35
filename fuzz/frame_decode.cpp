/*
 * Checks the frame decoder and encoder against each other on one input, used in three ways.
 * checkDecode takes it as a raw receive buffer and tests the result against a plain search for the
 * first header. checkAtTheLimit stretches it to a payload around the maximum length, and
 * frameDecode finally encodes it as a payload and decodes it again.
 */
#include <algorithm>
#include <span>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "internal/base/error.h"
#include "internal/re300/frame.h"

namespace fuzz {
namespace {

constexpr const char* name = "frame_decode";

// A header needs both bytes, so a Start that ends the buffer does not count.
bool headerAt(std::span<const std::uint8_t> b, std::size_t i) {
  return i + 1 < b.size() && b[i] == re300::Start && b[i + 1] == re300::Version;
}

// The end limits where a header starts; its second byte may lie at index end.
bool headerBefore(std::span<const std::uint8_t> b, std::size_t end) {
  for (std::size_t i = 0; i < end; ++i) {
    if (headerAt(b, i)) return true;
  }
  return false;
}

void checkDecode(std::span<const std::uint8_t> buf) {
  const re300::DecodeResult d = re300::Decode(buf);
  check(d.discard <= buf.size(), name, "discard beyond the buffer");

  if (!d.err) {
    const std::size_t len = d.payload.size();
    check(len <= re300::MaxPayloadLen, name, "payload longer than the maximum");
    // Also keeps the unsigned subtraction below from wrapping.
    check(d.discard >= len + re300::overhead, name, "discard shorter than the frame");
    // The discard covers any junk before the frame plus the frame itself, so the rest is the
    // frame's position: with 3 junk bytes it is 3.
    const std::size_t at = d.discard - len - re300::overhead;
    check(!headerBefore(buf, at), name, "a frame behind an earlier header was taken");
    auto encoded = re300::Encode(d.payload);
    check(encoded.has_value(), name, "decoded payload does not encode");
    const auto frame = buf.subspan(at, len + re300::overhead);
    check(std::equal(frame.begin(), frame.end(), encoded->begin(), encoded->end()), name,
          "decoded frame differs from the encoding of its payload");
    return;
  }

  check(d.payload.empty(), name, "payload set together with an error");
  if (base::errorIs(d.err, re300::ErrNoFrame)) {
    check(!headerBefore(buf, buf.size()), name, "no frame reported although a header is there");
    // A Start in the last position may be the first half of a header still arriving, so keeping
    // that one byte is accepted, and so is dropping the whole buffer. The size comparison comes
    // first and rules out back() on an empty buffer.
    const bool keepsStart = d.discard + 1 == buf.size() && buf.back() == re300::Start;
    check(d.discard == buf.size() || keepsStart, name, "no-frame discard drops too little or too much");
  } else if (base::errorIs(d.err, re300::ErrShortBuffer)) {
    check(headerAt(buf, d.discard), name, "incomplete frame not kept from its header");
    check(!headerBefore(buf, d.discard), name, "incomplete frame behind an earlier header");
  } else if (base::errorAs<re300::LengthError>(d.err) != nullptr ||
             base::errorAs<re300::ChecksumError>(d.err) != nullptr) {
    // The caller drops discard bytes and decodes again: it must move on.
    check(d.discard >= 2, name, "a rejected header is not dropped");
    // A rejection drops everything up to and including the two header bytes: a bad header at index
    // 3 must give discard 5. The bytes after it stay for the next decode.
    check(headerAt(buf, d.discard - 2), name, "a rejection discards more than its header");
    check(!headerBefore(buf, d.discard - 2), name, "rejected header behind an earlier header");
  } else {
    check(false, name, "unexpected error kind");
  }
}

// The limit itself, reached from any input: the input repeated to 4095, 4096
// or 4097 bytes (its first byte picks) and framed by hand. Within the
// maximum the frame decodes to that payload and is what the encoder makes;
// beyond it the decoder refuses the length and the encoder the payload.
void checkAtTheLimit(std::span<const std::uint8_t> input) {
  if (input.empty()) return;
  // A first byte of 5 gives 5 % 3 = 2, so the length is one beyond the maximum.
  const std::size_t len = re300::MaxPayloadLen - 1 + input[0] % 3;
  // The length goes high byte first: 4096 becomes 0x10, 0x00.
  std::vector<std::uint8_t> frame = {re300::Start, re300::Version, static_cast<std::uint8_t>(len >> 8),
                                     static_cast<std::uint8_t>(len & 0xFF)};
  unsigned sum = 0;
  for (std::size_t i = 0; i < len; ++i) {
    frame.push_back(input[i % input.size()]);
    sum += frame.back();
  }
  // The checksum is the low 16 bits of the payload's byte sum, high byte first; the header is not
  // included. 4097 bytes of 0xFF sum to 0xFF0FF and are sent as 0xF0, 0xFF.
  frame.push_back(static_cast<std::uint8_t>(sum >> 8 & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  // Taken only after the last push_back, since a reallocation would leave the span dangling.
  const std::span<const std::uint8_t> payload = std::span<const std::uint8_t>(frame).subspan(re300::headerLen, len);

  const re300::DecodeResult d = re300::Decode(frame);
  const auto encoded = re300::Encode(payload);
  if (len <= re300::MaxPayloadLen) {
    check(!d.err && d.discard == frame.size(), name, "a frame at the payload limit does not decode");
    check(std::equal(d.payload.begin(), d.payload.end(), payload.begin(), payload.end()), name,
          "a frame at the payload limit decodes to another payload");
    check(encoded.has_value() && *encoded == frame, name, "a payload at the limit does not encode to its frame");
  } else {
    // The checksum is right for this payload, so the length is what the decoder has to object to.
    check(base::errorAs<re300::LengthError>(d.err) != nullptr, name, "a frame beyond the payload limit decodes");
    check(!encoded.has_value(), name, "a payload beyond the limit encodes");
  }
}

}  // namespace

int frameDecode(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  checkDecode(input);
  checkAtTheLimit(input);

  // Every payload up to the maximum survives a round trip.
  if (size <= re300::MaxPayloadLen) {
    // An empty input takes this path too, so a frame without payload must also survive.
    auto frame = re300::Encode(input);
    check(frame.has_value(), name, "a payload within the maximum does not encode");
    const re300::DecodeResult d = re300::Decode(*frame);
    check(!d.err, name, "an encoded frame does not decode");
    check(d.discard == frame->size(), name, "an encoded frame is not consumed whole");
    check(std::equal(d.payload.begin(), d.payload.end(), input.begin(), input.end()), name,
          "round trip changed the payload");
  } else {
    check(!re300::Encode(input).has_value(), name, "an oversized payload encodes");
  }
  return 0;
}

}  // namespace fuzz
