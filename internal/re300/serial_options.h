// The settings of the serial link to the RE300 card, as the configuration's
// re300 section gives them: which device to open (by path or by USB
// identifiers), the line settings, the read timeout and the reconnect delay.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/base/duration.h"
#include "internal/base/log.h"
#include "internal/re300/wire_tap.h"

namespace re300 {

struct SerialOptions {
  // Device path. With a USB selector it only picks among several matching
  // ports; empty or "auto" (any letter case) names no port.
  std::string Port;
  // USB selector: vendor and product identifiers as hexadecimal text and the
  // serial number; an empty field matches anything.
  std::string USBVID;
  std::string USBPID;
  std::string USBSerialNumber;

  std::int64_t BaudRate = 0;
  std::int64_t DataBits = 0;
  std::string Parity;    // "none", "odd" or "even"
  std::string StopBits;  // "1", "1.5" or "2"

  // Longest wait of one port read.
  base::Duration ReadTimeout{0};
  // Wait after a failure before the next open attempt; 1 second when zero
  // or negative.
  base::Duration ReconnectDelay{0};
  // Longest wait of one port write for the device to take its bytes; past
  // it the write fails with "write timed out". Zero or negative: no limit.
  base::Duration WriteTimeout{0};

  // Receives the connection records; the process's default logger when absent.
  std::optional<base::Logger> Logger;

  // Shown every byte written to and read from the line (a frame trace);
  // absent, nothing is recorded and nothing is spent on it.
  std::shared_ptr<WireTap> Tap;
};

}  // namespace re300
