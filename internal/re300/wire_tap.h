// A listener on the serial line: it is shown every byte the transport wrote
// to the line and every byte it read from it, in order, so that a recorder
// can keep what travelled without taking part in the exchange.
#pragma once

#include <cstdint>
#include <span>

namespace re300 {

class WireTap {
 public:
  virtual ~WireTap() = default;
  // Bytes that reached the line, as one write put them there.
  virtual void written(std::span<const std::uint8_t> bytes) = 0;
  // Bytes as one read took them off the line.
  virtual void read(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace re300
