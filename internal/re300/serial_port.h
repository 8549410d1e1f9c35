// What the serial transport needs of the operating system's serial ports:
// the line settings handed to the port layer, an opened port, and the three
// replaceable functions (enumerate, open, now) through which the transport
// reaches ports and the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/re300/port_holders.h"
#include "internal/re300/port_resolution.h"
#include "internal/re300/transport.h"
#include "internal/re300/usb_identity.h"

namespace re300 {

// A write that the device did not take within the write timeout, text
// "write timed out".
extern const base::Error ErrWriteTimeout;

enum class Parity { none, odd, even };
enum class StopBits { one, onePointFive, two };

// Validated line settings, handed to the port layer when opening.
struct SerialMode {
  std::int64_t BaudRate = 0;
  std::int64_t DataBits = 8;
  re300::Parity Parity = Parity::none;
  re300::StopBits StopBits = StopBits::one;

  friend bool operator==(const SerialMode&, const SerialMode&) = default;
};

// An opened port. Read and Write behave as in Transport; after
// SetReadTimeout(d) every Read returns within about d, with 0 bytes and no
// error when nothing arrived, and with an error once the port is closed or
// its device has gone away.
// After SetWriteTimeout(d) a Write that the device has not taken whole
// within about d fails with ErrWriteTimeout, with the count written so far;
// before it a Write waits for the device without limit.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  virtual IOResult Read(std::span<std::uint8_t> p) = 0;
  virtual IOResult Write(std::span<const std::uint8_t> p) = 0;
  virtual base::Error SetReadTimeout(base::Duration d) = 0;
  virtual base::Error SetWriteTimeout(base::Duration) { return {}; }
  virtual base::Error Close() = 0;
};

using OpenFunc =
    std::function<base::Result<std::unique_ptr<SerialPort>>(const std::string& path, const SerialMode& mode)>;
using ClockFunc = std::function<std::chrono::system_clock::time_point()>;

struct SerialDependencies {
  EnumerateFunc enumerate;  // may be empty: USB selectors then fail
  OpenFunc open;            // always present
  ClockFunc now;            // the wall clock when empty
  // The USB identity of the adapter behind a device path; may be empty: a
  // hand-back then cannot tell adapters apart and takes whatever port
  // resolution gives.
  IdentifyFunc identify;
  // The other processes that have a device path open (port_holders.h); may
  // be empty: a busy port is then reported without its holder.
  HoldersFunc holders;
};

// Enumeration and opening through the system's serial devices, the wall
// clock, the adapters' identities and the holders found in /proc.
SerialDependencies productionSerialDependencies();

}  // namespace re300
