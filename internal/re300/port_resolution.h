// Which device path to open for the RE300 card: the configured path, or the
// USB serial adapter picked by vendor identifier, product identifier and
// serial number, so the card is found whatever name the system gave its
// adapter this time. Resolution starts from scratch on every open attempt.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/re300/serial_options.h"

namespace re300 {

// One serial port as enumeration reports it.
struct PortDetails {
  std::string Name;          // the device path to open
  std::string VID;           // USB vendor identifier, hexadecimal text; empty for non-USB
  std::string PID;           // USB product identifier, hexadecimal text; empty for non-USB
  std::string SerialNumber;  // USB serial number; empty when the device has none
  bool IsUSB = false;

  friend bool operator==(const PortDetails&, const PortDetails&) = default;
};

// Lists the system's serial ports in the order the system lists them.
using EnumerateFunc = std::function<base::Result<std::vector<PortDetails>>()>;

// The device path to open. Without a USB selector the configured Port is
// used as it is (no enumeration); with one, the USB ports are enumerated and
// the single match wins, or Port picks among several matches. enumerate may
// be empty, which makes any USB selector fail.
base::Result<std::string> resolvePort(const EnumerateFunc& enumerate, const SerialOptions& opts);

// Whether p satisfies the vendor, product and serial-number selectors of opts.
bool selectorMatches(const PortDetails& p, const SerialOptions& opts);

// One selector field against one enumerated value: an empty selector matches
// anything; hexadecimal fields ignore one leading "0x"; letter case never
// matters. Nothing is trimmed and leading zeros count.
bool equalSelector(std::string_view want, std::string_view got, bool hexadecimal);

}  // namespace re300
