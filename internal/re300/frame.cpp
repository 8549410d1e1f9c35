#include "internal/re300/frame.h"

#include <fmt/format.h>

#include <cstring>

namespace re300 {

const base::Error ErrNoFrame = base::newError("re300: no frame found");
const base::Error ErrShortBuffer = base::newError("re300: incomplete frame");

std::string LengthError::text() const {
  return fmt::format("re300: implausible payload length {} (max {})", Len, MaxPayloadLen);
}

std::string ChecksumError::text() const {
  return fmt::format("re300: checksum mismatch (frame says {:#06x}, data sums to {:#06x})", Want, Got);
}

std::uint16_t checksum(std::span<const std::uint8_t> b) {
  // A wide accumulator lets the compiler vectorise the loop; the low 16 bits
  // of the total are the same as those of a 16-bit running sum.
  std::uint32_t sum = 0;
  for (std::uint8_t byte : b) sum += byte;
  return static_cast<std::uint16_t>(sum);
}

base::Result<std::vector<std::uint8_t>> Encode(std::span<const std::uint8_t> payload) {
  if (payload.size() > MaxPayloadLen) {
    return std::unexpected(base::makeError<LengthError>(static_cast<std::int64_t>(payload.size())));
  }
  const auto len = static_cast<std::uint16_t>(payload.size());
  const std::uint16_t sum = checksum(payload);
  std::vector<std::uint8_t> frame;
  frame.reserve(payload.size() + overhead);
  frame.push_back(Start);
  frame.push_back(Version);
  frame.push_back(static_cast<std::uint8_t>(len >> 8));
  frame.push_back(static_cast<std::uint8_t>(len & 0xFF));
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(static_cast<std::uint8_t>(sum >> 8));
  frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  return frame;
}

namespace {

std::uint16_t bigEndian16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The position of the first Start byte followed by Version, or buf.size().
// memchr skips the noise between candidate start bytes at memory speed.
std::size_t findHeader(std::span<const std::uint8_t> buf) {
  if (buf.size() < 2) return buf.size();
  const std::uint8_t* base = buf.data();
  const std::uint8_t* p = base;
  const std::uint8_t* last = base + buf.size() - 1;  // a header needs one byte after it
  while (p < last) {
    const void* hit = std::memchr(p, Start, static_cast<std::size_t>(last - p));
    if (hit == nullptr) break;
    p = static_cast<const std::uint8_t*>(hit);
    if (p[1] == Version) return static_cast<std::size_t>(p - base);
    ++p;
  }
  return buf.size();
}

}  // namespace

DecodeResult Decode(std::span<const std::uint8_t> buf) {
  const std::size_t n = buf.size();
  const std::size_t i = findHeader(buf);
  if (i == n) {
    // A trailing start byte may be the first half of a header still arriving.
    const std::size_t keep = (n > 0 && buf[n - 1] == Start) ? 1 : 0;
    return {{}, n - keep, ErrNoFrame};
  }
  if (n - i < headerLen) return {{}, i, ErrShortBuffer};

  const std::size_t len = bigEndian16(&buf[i + 2]);
  if (len > MaxPayloadLen) {
    return {{}, i + 2, base::makeError<LengthError>(static_cast<std::int64_t>(len))};
  }
  if (n - i < len + overhead) return {{}, i, ErrShortBuffer};

  const auto payload = buf.subspan(i + headerLen, len);
  const std::uint16_t want = bigEndian16(&buf[i + headerLen + len]);
  const std::uint16_t got = checksum(payload);
  if (want != got) return {{}, i + 2, base::makeError<ChecksumError>(want, got)};

  return {std::vector<std::uint8_t>(payload.begin(), payload.end()), i + len + overhead, base::Error()};
}

}  // namespace re300
