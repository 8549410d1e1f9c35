// The RE300 byte frame: start byte 0xD5, version 0x03, a 16-bit big-endian
// payload length of at most 4096, the payload, and a 16-bit big-endian sum of
// the payload bytes. The payload is one serialized envelope
// (Mc30UserProWrapper). Encoding and decoding are pure: no state, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace re300 {

inline constexpr std::uint8_t Start = 0xD5;
inline constexpr std::uint8_t Version = 0x03;
inline constexpr std::size_t headerLen = 4;    // start, version, length
inline constexpr std::size_t checksumLen = 2;  // trailing payload sum
inline constexpr std::size_t overhead = headerLen + checksumLen;
inline constexpr std::size_t MaxPayloadLen = 4096;  // inclusive

// No header pair in the bytes scanned: more input is needed.
extern const base::Error ErrNoFrame;  // "re300: no frame found"
// A header was found but its frame has not fully arrived: more input is needed.
extern const base::Error ErrShortBuffer;  // "re300: incomplete frame"

// A payload length above MaxPayloadLen, in a frame header or given to Encode.
class LengthError final : public base::ErrorValue {
 public:
  explicit LengthError(std::int64_t len) : Len(len) {}
  std::string text() const override;

  std::int64_t Len;
};

// A frame whose checksum field (Want) differs from the sum of its payload (Got).
class ChecksumError final : public base::ErrorValue {
 public:
  ChecksumError(std::uint16_t want, std::uint16_t got) : Want(want), Got(got) {}
  std::string text() const override;

  std::uint16_t Want;
  std::uint16_t Got;
};

// The sum of the bytes of b, modulo 65536.
std::uint16_t checksum(std::span<const std::uint8_t> b);

// The complete frame around payload (payload.size() + overhead bytes), or a
// LengthError when the payload is longer than MaxPayloadLen.
base::Result<std::vector<std::uint8_t>> Encode(std::span<const std::uint8_t> payload);

// What Decode found at the front of a receive buffer. payload is set only when
// err is absent; discard is the count of leading bytes the caller drops
// whatever the outcome.
struct DecodeResult {
  std::vector<std::uint8_t> payload;
  std::size_t discard = 0;
  base::Error err;
};

// Looks for the first frame header in buf and validates the frame behind it.
// ErrNoFrame and ErrShortBuffer ask for more input; LengthError and
// ChecksumError reject the header (discarding only its two bytes, so a frame
// starting inside the rejected one is still found). Never changes buf.
DecodeResult Decode(std::span<const std::uint8_t> buf);

}  // namespace re300
