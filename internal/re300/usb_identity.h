// Which USB serial adapter a device path belongs to: its vendor and product
// identifiers and serial number, read from sysfs the way the enumeration
// reads them. A hand-back uses it to reach the adapter of the card it
// tested, and no other, when the port has to be opened again.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/re300/port_resolution.h"

namespace re300 {

struct UsbIdentity {
  std::string VID;           // four lower-case hexadecimal digits
  std::string PID;           // four lower-case hexadecimal digits
  std::string SerialNumber;  // empty when the adapter has none

  friend bool operator==(const UsbIdentity&, const UsbIdentity&) = default;
};

// The identity of the USB device behind path, symbolic links (such as
// /dev/serial/by-id/...) followed; none when path is missing or is not a
// USB device (a pseudo-terminal, a built-in UART). sysRoot is where sysfs is
// mounted.
std::optional<UsbIdentity> usbIdentityOf(const std::string& path, const std::string& sysRoot = "/sys");

using IdentifyFunc = std::function<std::optional<UsbIdentity>(const std::string& path)>;

// Whether the enumerated port p is the adapter id: a USB port with the same
// identifiers (hexadecimal text compared as by the selectors) and exactly
// the same serial number.
bool isAdapter(const PortDetails& p, const UsbIdentity& id);

// The name under which the adapter id is enumerated now (the first such
// port), or an error naming the adapter when none is.
base::Result<std::string> findAdapter(const EnumerateFunc& enumerate, const UsbIdentity& id);

// VID="0403" PID="6001" serial="RE300-0001", for messages.
std::string describeAdapter(const UsbIdentity& id);

}  // namespace re300
