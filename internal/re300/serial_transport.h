// The Transport over a serial port. Making one checks the line settings and
// opens nothing: the port is found and opened by the first Read or Write.
// A failed read or write closes the port and no new attempt is made until
// the reconnect delay has passed; the next operation after that finds and
// opens the port afresh, so a card that was unplugged and plugged back in,
// even under another device name, is picked up again. Close ends the
// transport for good.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/re300/port_resolution.h"
#include "internal/re300/serial_options.h"
#include "internal/re300/serial_port.h"
#include "internal/re300/transport.h"

namespace re300 {

// Returned by Read and Write after Close, text "re300 serial transport closed".
extern const base::Error ErrSerialClosed;

// The line settings of opts, checked in order: baud rate, data bits, read
// timeout, parity, stop bits; the first failure is returned.
base::Result<SerialMode> serialMode(const SerialOptions& opts);

class SerialTransport final : public Transport {
 public:
  // Use NewSerialTransport, which checks the options.
  SerialTransport(SerialOptions opts, SerialMode mode, SerialDependencies deps);
  ~SerialTransport() override;

  SerialTransport(const SerialTransport&) = delete;
  SerialTransport& operator=(const SerialTransport&) = delete;

  // Each operation holds the transport's lock for its whole duration,
  // including a read's wait of up to the read timeout.
  IOResult Read(std::span<std::uint8_t> p) override;
  IOResult Write(std::span<const std::uint8_t> p) override;
  base::Error Close() override;
  WireTap* tap() override { return opts_.Tap.get(); }

  // While the port is closed after a failure and the reconnect delay has not
  // passed: when the next attempt may be made. Nothing otherwise.
  std::optional<std::chrono::system_clock::time_point> reconnectDeferredUntil();

  // Lets the next operation find and open the port at once, inside the
  // reconnect delay. The delay paces a poller's retries; a command that must
  // hand an actuator back to the card cannot wait for it. Which port is
  // opened stays as it was (see followTestedAdapter).
  void reconnectNow();

  // From now on a reopened port must be the USB adapter first opened (the
  // card that was tested): when the configured port resolves to another
  // adapter, or to nothing, the adapter is looked for by its vendor, product
  // and serial number under whatever name it has now; when it is nowhere,
  // nothing is opened and the error names it. A port that is not a USB
  // device (a pseudo-terminal) is opened as resolved.
  void followTestedAdapter();

  // The USB adapter first opened, when it is one.
  std::optional<UsbIdentity> testedAdapter();
  // Whether a port is open now: the next operation does not reopen it.
  bool portOpen();
  // Closes the port without ending the transport (the line holds a card
  // that is not the one expected); the next operation opens it afresh at
  // once, under the same rules as after reconnectNow.
  void dropPortNow();
  // From the start, opens only the adapter id (the one a record names),
  // wherever it is enumerated, as a hand-back does once reconnectNow was
  // called.
  void expectAdapter(const UsbIdentity& id);
  // The other processes that have the port last opened open (none before
  // the first open): a read that the card did not answer in time may have
  // had its answer taken by one of them.
  std::vector<PortHolder> otherHolders();
  // The device last opened, as resolved; empty before the first open.
  std::string portName();

 private:
  base::Error namedHolders(const base::Error& err, const std::string& path) const;
  base::Result<SerialPort*> ensureOpen();
  base::Result<std::string> testedAdapterPath(const base::Result<std::string>& resolved);
  void dropPort(std::string_view operation, const base::Error& cause);

  std::mutex mu_;
  SerialOptions opts_;
  base::Logger log_;
  SerialMode mode_;
  SerialDependencies deps_;
  std::unique_ptr<SerialPort> port_;
  bool closed_ = false;
  bool everOpened_ = false;
  std::optional<std::chrono::system_clock::time_point> nextAttempt_;
  std::string lastPortName_;
  // The adapter first opened, when it is a USB device.
  std::optional<UsbIdentity> tested_;
  // Reopening only to the tested adapter (set by followTestedAdapter).
  bool followTested_ = false;
};

// A transport over the system's serial devices, or the error of serialMode.
base::Result<std::shared_ptr<SerialTransport>> NewSerialTransport(SerialOptions opts);

// The same over the given enumeration, port opening and clock.
base::Result<std::shared_ptr<SerialTransport>> NewSerialTransport(SerialOptions opts, SerialDependencies deps);

}  // namespace re300
