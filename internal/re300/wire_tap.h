// A listener on the serial line: it is shown every byte the transport wrote
// to the line and every byte it read from it, in order, and what became of
// the link (the port opened or not, dropped, an answer that never came), so
// that a recorder can keep what travelled and what went wrong without taking
// part in the exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "internal/base/error.h"

namespace re300 {

class WireTap {
 public:
  virtual ~WireTap() = default;
  // Bytes that reached the line, as one write put them there.
  virtual void written(std::span<const std::uint8_t> bytes) = 0;
  // Bytes as one read took them off the line.
  virtual void read(std::span<const std::uint8_t> bytes) = 0;

  // The port (a device path, or the USB selectors that found none) was
  // opened, or could not be found or opened.
  virtual void opened(std::string_view /*port*/) {}
  virtual void openFailed(std::string_view /*port*/, const base::Error& /*err*/) {}
  // A read or write failed and the port was closed.
  virtual void dropped(std::string_view /*operation*/, const base::Error& /*err*/) {}
  // The exchange stopped waiting for the answer to the request last written:
  // its deadline passed (err is the context's) or a read failed. deadline is
  // the exchange's, when it had one.
  virtual void answerMissed(const base::Error& /*err*/,
                            std::optional<std::chrono::system_clock::time_point> /*deadline*/) {}
};

}  // namespace re300
