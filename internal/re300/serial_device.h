// The production port layer: serial devices of the operating system, opened
// exclusively in raw mode, and their enumeration with USB identifiers.
//
// Two layers do this. libserialport only enumerates: it lists the ports and
// reads their USB vendor, product and serial number from the system. Opening
// and configuring are done here with open(2), flock(2), TIOCEXCL and termios,
// because the libserialport of Debian 12 (0.1.1) cannot do what the port
// needs: its sp_open takes no exclusive hold (a second opener of the same
// device succeeds), and sp_get_port_by_name refuses every name that is not a
// device's own entry under /sys/class/tty, so pseudo-terminals (/dev/pts/N,
// the simulated card) and the /dev/serial/by-id links that configurations
// name are rejected before anything is opened.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/re300/port_resolution.h"
#include "internal/re300/serial_port.h"

namespace re300 {

// Texts of the port layer, recognised by identity also when wrapped.
extern const base::Error ErrPortBusy;           // "Serial port busy"
extern const base::Error ErrPermissionDenied;   // "Permission denied"
extern const base::Error ErrPortClosed;         // "Port has been closed"
extern const base::Error ErrInvalidSpeed;       // "Port speed invalid or not supported"
extern const base::Error ErrInvalidDataBits;    // "Port data bits invalid or not supported"
extern const base::Error ErrInvalidParity;      // "Port parity invalid or not supported"
extern const base::Error ErrInvalidStopBits;    // "Port stop bits invalid or not supported"

// An operating-system failure with its error number; the text is the
// system's own ("No such file or directory").
class SystemError final : public base::ErrorValue {
 public:
  explicit SystemError(int code) : Code(code) {}
  std::string text() const override;
  int Code;
};

// The system's serial devices in the order the system lists them, with USB
// vendor and product identifiers as four lower-case hexadecimal digits.
// Fails with "Error while enumerating serial ports", followed by ": " and the
// cause when there is one.
base::Result<std::vector<PortDetails>> enumerateSerialPorts();

// Opens path for reading and writing in raw mode with the given line
// settings. The device is held exclusively until the port is closed: a
// second opener, in this process or another, is refused with "Serial port
// busy". A setting that the device refuses fails with "error configuring
// port: " and the setting's text. The port blocks reads without limit until
// SetReadTimeout is called.
base::Result<std::unique_ptr<SerialPort>> openSerialDevice(const std::string& path, const SerialMode& mode);

}  // namespace re300
