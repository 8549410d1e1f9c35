/*
 * Keeps one serial port open behind a lock, opening it on demand and replacing it after a failure.
 * Read and Write start in ensureOpen, which returns the open port, refuses, or resolves a path and
 * opens it; a failed operation ends in dropPort, which closes the port and sets the time of the
 * next attempt. The public operations here take mu_ and the private helpers rely on it being held,
 * so a helper must not call a public operation. Errors leave marked by what may have reached the
 * device.
 */
#include "internal/re300/serial_transport.h"

#include <algorithm>

#include <fmt/format.h>

#include <utility>

#include "internal/base/quote.h"
#include "internal/base/timestamp.h"
#include "internal/re300/serial_device.h"

namespace re300 {

const base::Error ErrSerialClosed = base::newError("re300 serial transport closed");

namespace {

constexpr base::Duration defaultReconnectDelay = std::chrono::seconds(1);

base::Error fail(std::string text) { return base::newError(std::move(text)); }

using WallTime = std::chrono::system_clock::time_point;

// from + delay, held at the clock's last point when the sum would not fit.
WallTime after(WallTime from, base::Duration delay) {
  // Comparing delay with the room left avoids computing a sum that would overflow. The test
  // against the epoch keeps the subtraction in range; for a time at or before the epoch the sum
  // cannot pass the maximum.
  if (from > WallTime{} && delay > WallTime::max() - from) return WallTime::max();
  return from + delay;
}

}  // namespace

base::Result<SerialMode> serialMode(const SerialOptions& opts) {
  if (opts.BaudRate <= 0) return std::unexpected(fail("serial baud rate must be positive"));
  if (opts.DataBits < 5 || opts.DataBits > 8) {
    return std::unexpected(fail("serial data bits must be between 5 and 8"));
  }
  if (opts.ReadTimeout <= base::Duration::zero()) {
    return std::unexpected(fail("serial read timeout must be positive"));
  }
  SerialMode mode{.BaudRate = opts.BaudRate, .DataBits = opts.DataBits};
  // Names are compared exactly, case and blanks included, so "NONE" is refused. The refused text
  // is quoted, which keeps an empty or padded value visible.
  if (opts.Parity == "none") {
    mode.Parity = Parity::none;
  } else if (opts.Parity == "odd") {
    mode.Parity = Parity::odd;
  } else if (opts.Parity == "even") {
    mode.Parity = Parity::even;
  } else {
    return std::unexpected(fail(fmt::format("unsupported serial parity {}", base::quote(opts.Parity))));
  }
  if (opts.StopBits == "1") {
    mode.StopBits = StopBits::one;
  } else if (opts.StopBits == "1.5") {
    mode.StopBits = StopBits::onePointFive;
  } else if (opts.StopBits == "2") {
    mode.StopBits = StopBits::two;
  } else {
    return std::unexpected(fail(fmt::format("unsupported serial stop bits {}", base::quote(opts.StopBits))));
  }
  return mode;
}

SerialTransport::SerialTransport(SerialOptions o, SerialMode m, SerialDependencies d)
    : opts_(std::move(o)),
      log_(opts_.Logger ? *opts_.Logger : base::defaultLogger()),
      mode_(m),
      deps_(std::move(d)) {
  opts_.Logger = log_;
  // With a delay of 0 the next attempt would be due at the very time of the failure, so a poller
  // would retry without pause.
  if (opts_.ReconnectDelay <= base::Duration::zero()) opts_.ReconnectDelay = defaultReconnectDelay;
  // now and open are called without a check, and calling an empty std::function throws, so both
  // get a default here.
  if (!deps_.now) deps_.now = [] { return std::chrono::system_clock::now(); };
  if (!deps_.open) deps_.open = openSerialDevice;
}

SerialTransport::~SerialTransport() = default;

IOResult SerialTransport::Read(std::span<std::uint8_t> p) {
  std::lock_guard lock(mu_);
  auto open = ensureOpen();
  if (!open) return {0, open.error()};
  IOResult r = (*open)->Read(p);
  // Bytes that arrive together with an error still reach the tap, before the drop is reported. The
  // minimum keeps first() inside the buffer whatever count the port returns.
  if (opts_.Tap && r.n > 0) opts_.Tap->read(p.first(std::min(r.n, p.size())));
  if (r.err) {
    dropPort("read", r.err);
    // The port is gone from under the read: whatever was written before it
    // may never have reached the other end.
    r.err = linkLost(r.err);
  }
  return r;
}

IOResult SerialTransport::Write(std::span<const std::uint8_t> p) {
  std::lock_guard lock(mu_);
  auto open = ensureOpen();
  // Nothing reached the line; after Close the error stays ErrSerialClosed
  // itself.
  if (!open) return {0, open.error() == ErrSerialClosed ? open.error() : notWritten(open.error())};
  IOResult r = (*open)->Write(p);
  if (opts_.Tap && r.n > 0) opts_.Tap->written(p.first(std::min(r.n, p.size())));
  // A short count without an error must not pass for a sent frame: 5 of 16 bytes taken gives n = 5
  // with ErrShortWrite, and the port is dropped.
  if (!r.err && r.n != p.size()) r.err = ErrShortWrite;
  if (!r.err) return r;
  dropPort("write", r.err);
  // A device that took no byte (gone, hung up) cannot have acted on the
  // frame. A timed-out write may have left bytes in the driver's buffer.
  // A device that failed part-way (hung up, gone) lost its link; what went
  // out may not have arrived.
  if (base::errorIs(r.err, ErrWriteTimeout)) return r;
  if (r.n == 0) {
    r.err = notWritten(r.err);
  } else if (!(r.err == ErrShortWrite)) {
    r.err = linkLost(r.err);
  }
  return r;
}

base::Error SerialTransport::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return {};
  // Set even when no port is open, so that ensureOpen refuses from now on instead of opening one.
  closed_ = true;
  if (!port_) return {};
  base::Error err = port_->Close();
  port_.reset();
  return err;
}

std::optional<std::chrono::system_clock::time_point> SerialTransport::reconnectDeferredUntil() {
  std::lock_guard lock(mu_);
  if (closed_ || port_ || !nextAttempt_) return std::nullopt;
  return nextAttempt_;
}

std::string SerialTransport::portName() {
  std::lock_guard lock(mu_);
  return lastPortName_;
}

void SerialTransport::reconnectNow() {
  std::lock_guard lock(mu_);
  nextAttempt_.reset();
}

void SerialTransport::followTestedAdapter() {
  std::lock_guard lock(mu_);
  followTested_ = true;
}

std::optional<UsbIdentity> SerialTransport::testedAdapter() {
  std::lock_guard lock(mu_);
  return tested_;
}

bool SerialTransport::portOpen() {
  std::lock_guard lock(mu_);
  return port_ != nullptr;
}

void SerialTransport::dropPortNow() {
  std::lock_guard lock(mu_);
  // Unlike dropPort, this sets no delay and tells neither the log nor the tap.
  if (port_) {
    base::ignoreError(port_->Close());
    port_.reset();
  }
  nextAttempt_.reset();
  followTested_ = true;
}

void SerialTransport::expectAdapter(const UsbIdentity& id) {
  std::lock_guard lock(mu_);
  // Because tested_ is set before the first open, ensureOpen does not replace it with the adapter
  // it finds.
  tested_ = id;
  followTested_ = true;
}

// The path of the tested adapter: resolved when that is the tested adapter,
// else the name under which the tested adapter is enumerated now.
base::Result<std::string> SerialTransport::testedAdapterPath(const base::Result<std::string>& resolved) {
  // Stays empty when nothing was resolved or the path has no USB identity. The caller has checked
  // that tested_ holds a value, so equality below means the same adapter.
  std::optional<UsbIdentity> there;
  if (resolved) there = deps_.identify(*resolved);
  if (there == tested_) return resolved;
  auto found = findAdapter(deps_.enumerate, *tested_);
  if (found) {
    log_.info("re300 serial adapter followed",
              {{"port", *found}, {"configured_port", resolved.value_or("")}, {"adapter", describeAdapter(*tested_)}});
    return found;
  }
  if (!there) return found;
  return std::unexpected(base::wrap(found.error(), fmt::format("{} is another adapter", *resolved)));
}

base::Result<SerialPort*> SerialTransport::ensureOpen() {
  if (closed_) return std::unexpected(ErrSerialClosed);
  if (port_) return port_.get();

  // One reading serves both the check and the deferral set on failure, so the delay counts from
  // the start of the attempt. A refused call does not move the deadline.
  const auto now = deps_.now();
  if (nextAttempt_ && now < *nextAttempt_) {
    return std::unexpected(
        fail(fmt::format("serial reconnect deferred until {}", base::formatLocalTimestamp(*nextAttempt_))));
  }
  // A failed attempt defers the next one and is shown to the tap.
  const auto failed = [&](std::string_view port, base::Error err) -> base::Result<SerialPort*> {
    nextAttempt_ = after(now, opts_.ReconnectDelay);
    if (opts_.Tap) opts_.Tap->openFailed(port, err);
    return std::unexpected(std::move(err));
  };

  auto path = resolvePort(deps_.enumerate, opts_);
  if (followTested_ && tested_) path = testedAdapterPath(path);
  if (!path) return failed(opts_.Port, path.error());
  auto opened = deps_.open(*path, mode_);
  if (!opened) {
    return failed(*path, base::wrap(namedHolders(opened.error(), *path), fmt::format("open serial port {}", *path)));
  }
  // The port becomes port_ once its timeouts are set. Until then a failure closes it here and
  // leaves port_ empty, so no operation can use a port without its read timeout.
  std::unique_ptr<SerialPort> fresh = std::move(*opened);
  if (base::Error err = fresh->SetReadTimeout(opts_.ReadTimeout)) {
    base::ignoreError(fresh->Close());
    return failed(*path, base::wrap(err, fmt::format("set serial read timeout on {}", *path)));
  }
  if (opts_.WriteTimeout > base::Duration::zero()) {
    if (base::Error err = fresh->SetWriteTimeout(opts_.WriteTimeout)) {
      base::ignoreError(fresh->Close());
      return failed(*path, base::wrap(err, fmt::format("set serial write timeout on {}", *path)));
    }
  }

  // Logged before lastPortName_ is overwritten below, since previous_port needs the old path.
  if (everOpened_) {
    log_.info("re300 serial reconnected", {{"port", *path}, {"previous_port", lastPortName_}});
  } else {
    log_.info("re300 serial connected", {{"port", *path}});
  }
  if (opts_.Tap) opts_.Tap->opened(*path);
  port_ = std::move(fresh);
  // Taken at the first open, so a later reopen on another adapter does not change which one counts
  // as tested.
  if (!everOpened_ && !tested_ && deps_.identify) tested_ = deps_.identify(*path);
  everOpened_ = true;
  lastPortName_ = *path;
  nextAttempt_.reset();
  return port_.get();
}

// A busy port's error names the processes that hold it, so that every
// message built from it says what to stop; its text is otherwise the port
// layer's, and it stays ErrPortBusy.
base::Error SerialTransport::namedHolders(const base::Error& err, const std::string& path) const {
  if (!base::errorIs(err, ErrPortBusy) || !deps_.holders) return err;
  const std::string held = heldBy(deps_.holders(path));
  if (held.empty()) return err;
  return base::wrapWithText(err, fmt::format("{}: {}", err.text(), held));
}

std::vector<PortHolder> SerialTransport::otherHolders() {
  std::lock_guard lock(mu_);
  if (lastPortName_.empty() || !deps_.holders) return {};
  return deps_.holders(lastPortName_);
}

void SerialTransport::dropPort(std::string_view operation, const base::Error& cause) {
  const std::string name = lastPortName_;
  if (port_) {
    base::ignoreError(port_->Close());
    port_.reset();
  }
  // The clock is read again because a port may have been open for long: the delay counts from the
  // failure, not from the opening.
  nextAttempt_ = after(deps_.now(), opts_.ReconnectDelay);
  if (opts_.Tap) opts_.Tap->dropped(operation, cause);
  log_.warn("re300 serial disconnected", {{"port", name}, {"operation", operation}, {"err", cause}});
}

base::Result<std::shared_ptr<SerialTransport>> NewSerialTransport(SerialOptions opts, SerialDependencies deps) {
  auto mode = serialMode(opts);
  if (!mode) return std::unexpected(mode.error());
  return std::make_shared<SerialTransport>(std::move(opts), *mode, std::move(deps));
}

base::Result<std::shared_ptr<SerialTransport>> NewSerialTransport(SerialOptions opts) {
  return NewSerialTransport(std::move(opts), productionSerialDependencies());
}

}  // namespace re300
