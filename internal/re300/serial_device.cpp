#include "internal/re300/serial_device.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <libserialport.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

namespace re300 {

const base::Error ErrPortBusy = base::newError("Serial port busy");
const base::Error ErrPermissionDenied = base::newError("Permission denied");
const base::Error ErrPortClosed = base::newError("Port has been closed");
const base::Error ErrInvalidSpeed = base::newError("Port speed invalid or not supported");
const base::Error ErrInvalidDataBits = base::newError("Port data bits invalid or not supported");
const base::Error ErrInvalidParity = base::newError("Port parity invalid or not supported");
const base::Error ErrInvalidStopBits = base::newError("Port stop bits invalid or not supported");
const base::Error ErrWriteTimeout = base::newError("write timed out");

std::string SystemError::text() const { return std::system_category().message(Code); }

namespace {

base::Error systemError(int code) { return base::makeError<SystemError>(code); }

base::Error configError(const base::Error& cause) { return base::wrap(cause, "error configuring port"); }

// ---- enumeration ----

base::Error enumerationError(std::optional<std::string> cause) {
  constexpr std::string_view text = "Error while enumerating serial ports";
  if (!cause) return base::newError(std::string(text));
  return base::newError(fmt::format("{}: {}", text, *cause));
}

base::Error enumerationError(enum sp_return r) {
  switch (r) {
    case SP_ERR_FAIL: {
      const int code = sp_last_error_code();
      if (code == 0) return enumerationError(std::nullopt);
      return base::wrap(systemError(code), "Error while enumerating serial ports");
    }
    case SP_ERR_MEM: return enumerationError("out of memory");
    case SP_ERR_SUPP: return enumerationError("not supported on this system");
    default: return enumerationError(std::nullopt);
  }
}

PortDetails describe(const struct sp_port* port) {
  PortDetails d;
  d.Name = sp_get_port_name(port);
  d.IsUSB = sp_get_port_transport(port) == SP_TRANSPORT_USB;
  if (!d.IsUSB) return d;
  int vid = 0, pid = 0;
  if (sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
    if (vid >= 0) d.VID = fmt::format("{:04x}", vid);
    if (pid >= 0) d.PID = fmt::format("{:04x}", pid);
  }
  if (const char* serial = sp_get_port_usb_serial(port)) d.SerialNumber = serial;
  return d;
}

// ---- the opened device ----

using std::chrono::steady_clock;

// Port layer errors of a failed read: a device that has gone away or a port
// that was closed reads as closed, anything else keeps the system's text.
base::Error readError(int code) {
  switch (code) {
    case EIO:
    case ENXIO:
    case ENODEV:
    case EBADF: return ErrPortClosed;
    default: return systemError(code);
  }
}

class TtyPort final : public SerialPort {
 public:
  explicit TtyPort(int fd) : fd_(fd) {}
  // A destructor has no one to report to; a port closed on purpose has
  // already reported through Close.
  ~TtyPort() override { base::ignoreError(Close()); }
  TtyPort(const TtyPort&) = delete;
  TtyPort& operator=(const TtyPort&) = delete;

  // Takes the device for this port alone: the advisory lock refuses every
  // other opener that asks for it (root included, and other ports of this
  // process), the terminal's exclusive mode refuses any later open() by an
  // unprivileged process.
  base::Error lockExclusive() {
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      return errno == EWOULDBLOCK ? ErrPortBusy : systemError(errno);
    }
    if (::ioctl(fd_, TIOCEXCL) != 0) return systemError(errno);
    exclusive_ = true;
    return {};
  }

  // The descriptor never blocks: poll waits for input until the deadline,
  // and a read that finds nothing (the bytes went to another reader of the
  // device) waits again for what is left of the timeout. So a read always
  // ends within the timeout, and a Close waiting for it is never held up
  // for longer.
  IOResult Read(std::span<std::uint8_t> p) override {
    if (fd_ < 0) return {0, ErrPortClosed};
    if (p.empty()) return {};
    const std::optional<steady_clock::time_point> deadline = deadlineAfter(timeout_);
    for (;;) {
      pollfd pfd{fd_, POLLIN, 0};
      int ready = waitFor(pfd, deadline);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return {0, systemError(errno)};
      }
      if (ready == 0) return {};  // nothing arrived within the timeout
      if (pfd.revents & POLLNVAL) return {0, ErrPortClosed};
      ssize_t n = ::read(fd_, p.data(), p.size());
      if (n > 0) return {static_cast<std::size_t>(n), {}};
      // Readable with nothing to read: the line was hung up, as when a USB
      // adapter is unplugged.
      if (n == 0) return {0, ErrPortClosed};
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (pfd.revents & (POLLHUP | POLLERR)) return {0, ErrPortClosed};
        continue;
      }
      return {0, readError(errno)};
    }
  }

  // Writes all of p, waiting for room in the device's output buffer as a
  // blocking write would, but no longer than the write timeout once one is
  // set; a failure after part of p went out returns the count written with
  // the error.
  IOResult Write(std::span<const std::uint8_t> p) override {
    if (fd_ < 0) return {0, ErrPortClosed};
    const std::optional<steady_clock::time_point> deadline = deadlineAfter(writeTimeout_);
    std::size_t done = 0;
    while (done < p.size()) {
      ssize_t n = ::write(fd_, p.data() + done, p.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) break;  // the device took nothing and said nothing: a short write
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return {done, errno == EBADF ? ErrPortClosed : systemError(errno)};
      pollfd pfd{fd_, POLLOUT, 0};
      const int ready = waitFor(pfd, deadline);
      if (ready < 0 && errno != EINTR) return {done, systemError(errno)};
      if (ready == 0) return {done, ErrWriteTimeout};
      if (pfd.revents & POLLNVAL) return {done, ErrPortClosed};
      // Hung up with no room to come: the device is gone.
      if ((pfd.revents & (POLLHUP | POLLERR)) && !(pfd.revents & POLLOUT)) return {done, systemError(EIO)};
    }
    return {done, {}};
  }

  base::Error SetReadTimeout(base::Duration d) override {
    if (d < base::Duration::zero()) return systemError(EINVAL);
    timeout_ = d;
    return {};
  }

  base::Error SetWriteTimeout(base::Duration d) override {
    if (d < base::Duration::zero()) return systemError(EINVAL);
    writeTimeout_ = d;
    return {};
  }

  // Asks the driver to pass on what arrives at once: a USB serial adapter
  // otherwise holds a short answer for its latency timer (16 ms on an FTDI
  // chip), most of a short exchange's time; ftdi_sio turns low-latency mode
  // into a 1 ms timer. A driver that does not offer the mode (a
  // pseudo-terminal) is left as it is. Close puts the previous setting back.
  void askLowLatency() {
    serial_struct s{};
    if (::ioctl(fd_, TIOCGSERIAL, &s) != 0 || (s.flags & ASYNC_LOW_LATENCY) != 0) return;
    s.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd_, TIOCSSERIAL, &s) == 0) lowLatencyAsked_ = true;
  }

  base::Error Close() override {
    if (fd_ < 0) return {};
    // Best effort: the device may be gone, which takes the setting with it.
    if (lowLatencyAsked_) {
      serial_struct s{};
      if (::ioctl(fd_, TIOCGSERIAL, &s) == 0) {
        s.flags &= ~ASYNC_LOW_LATENCY;
        ::ioctl(fd_, TIOCSSERIAL, &s);
      }
    }
    // The exclusive mode belongs to the terminal, not to this descriptor:
    // hand it back so the next opener is not refused.
    if (exclusive_) ::ioctl(fd_, TIOCNXCL);
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return systemError(errno);
    return {};
  }

 private:
  // now + timeout; none without a timeout, or when the sum is beyond the
  // clock's range (a wait without limit).
  static std::optional<steady_clock::time_point> deadlineAfter(const std::optional<base::Duration>& timeout) {
    if (!timeout) return std::nullopt;
    const auto now = steady_clock::now();
    if (*timeout >= steady_clock::time_point::max() - now) return std::nullopt;
    return now + *timeout;
  }

  // poll until the deadline (none: without limit).
  static int waitFor(pollfd& pfd, const std::optional<steady_clock::time_point>& deadline) {
    if (!deadline) return ::ppoll(&pfd, 1, nullptr, nullptr);
    auto left = std::max(*deadline - steady_clock::now(), steady_clock::duration::zero());
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    auto nsecs = std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs);
    timespec ts{static_cast<time_t>(secs.count()), static_cast<long>(nsecs.count())};
    return ::ppoll(&pfd, 1, &ts, nullptr);
  }

  int fd_;
  bool exclusive_ = false;
  bool lowLatencyAsked_ = false;
  std::optional<base::Duration> timeout_;
  std::optional<base::Duration> writeTimeout_;
};

struct SpeedEntry {
  std::int64_t rate;
  speed_t code;
};

constexpr std::array<SpeedEntry, 30> speeds{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
}};

std::optional<speed_t> speedCode(std::int64_t rate) {
  for (const SpeedEntry& e : speeds) {
    if (e.rate == rate) return e.code;
  }
  return std::nullopt;
}

std::optional<tcflag_t> sizeFlag(std::int64_t bits) {
  switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: return std::nullopt;
  }
}

tcflag_t parityFlags(Parity p) {
  switch (p) {
    case Parity::odd: return PARENB | PARODD;
    case Parity::even: return PARENB;
    case Parity::none: break;
  }
  return 0;
}

// Applies t and reads the settings back into got. A device refuses a
// setting either by failing the call with EINVAL or by silently keeping
// its old value; both are the setting's refusal (refused), anything else
// keeps the system's text.
base::Error apply(int fd, const termios& t, termios& got, const base::Error& refused) {
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return configError(errno == EINVAL ? refused : systemError(errno));
  if (::tcgetattr(fd, &got) != 0) return configError(systemError(errno));
  return {};
}

// One line setting: its refusal, whether the mode's value for it can be
// asked of a device at all, how it goes into the settings, and whether the
// settings read back carry it.
struct LineSetting {
  base::Error refused;
  bool valid = false;
  std::function<void(termios&)> set;
  std::function<bool(const termios&)> holds;
};

// Raw mode with no flow control and reads that return as soon as one byte is
// there.
termios rawSettings(termios t) {
  ::cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// The mode's settings in the order in which a refusal is reported: speed,
// data bits, parity, stop bits.
std::vector<LineSetting> lineSettings(const SerialMode& mode) {
  const std::optional<speed_t> speed = speedCode(mode.BaudRate);
  const std::optional<tcflag_t> size = sizeFlag(mode.DataBits);
  const tcflag_t parity = parityFlags(mode.Parity);
  const tcflag_t stop = mode.StopBits == StopBits::two ? CSTOPB : 0;
  std::vector<LineSetting> settings;
  settings.push_back({ErrInvalidSpeed, speed.has_value(),
                      [speed](termios& t) {
                        ::cfsetispeed(&t, *speed);
                        ::cfsetospeed(&t, *speed);
                      },
                      [speed](const termios& t) { return ::cfgetospeed(&t) == *speed && ::cfgetispeed(&t) == *speed; }});
  settings.push_back({ErrInvalidDataBits, size.has_value(),
                      [size](termios& t) { t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | *size; },
                      [size](const termios& t) { return (t.c_cflag & CSIZE) == *size; }});
  settings.push_back({ErrInvalidParity, true,
                      [parity](termios& t) { t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(PARENB | PARODD)) | parity; },
                      [parity](const termios& t) { return (t.c_cflag & (PARENB | PARODD)) == parity; }});
  settings.push_back({ErrInvalidStopBits, mode.StopBits != StopBits::onePointFive,
                      [stop](termios& t) { t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSTOPB)) | stop; },
                      [stop](const termios& t) { return (t.c_cflag & CSTOPB) == stop; }});
  return settings;
}

// The settings one call at a time, each read back before the next, so that
// a call the device fails names the setting it refused.
base::Error configureStepwise(int fd, const termios& raw, const std::vector<LineSetting>& settings) {
  termios t = raw;
  termios got{};
  for (const LineSetting& s : settings) {
    if (!s.valid) return configError(s.refused);
    s.set(t);
    if (base::Error err = apply(fd, t, got, s.refused)) return err;
    if (!s.holds(got)) return configError(s.refused);
  }
  return {};
}

// Raw mode with the mode's line settings. The settings that can be asked of
// a device (those before the first that cannot) go in one call and are read
// back once; the first of them the device did not keep, else the first that
// could not be asked, is the refusal. A call the device fails outright is
// repeated one setting at a time to learn which one it refused.
base::Error configure(int fd, const SerialMode& mode) {
  termios current{};
  if (::tcgetattr(fd, &current) != 0) return configError(systemError(errno));
  const termios raw = rawSettings(current);
  const std::vector<LineSetting> settings = lineSettings(mode);

  termios t = raw;
  std::size_t asked = 0;
  while (asked < settings.size() && settings[asked].valid) settings[asked++].set(t);
  if (asked == 0) return configError(settings.front().refused);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    if (errno == EINVAL) return configureStepwise(fd, raw, settings);
    return configError(systemError(errno));
  }
  termios got{};
  if (::tcgetattr(fd, &got) != 0) return configError(systemError(errno));
  for (std::size_t i = 0; i < asked; ++i) {
    if (!settings[i].holds(got)) return configError(settings[i].refused);
  }
  if (asked < settings.size()) return configError(settings[asked].refused);
  return {};
}

base::Error openError(int code) {
  switch (code) {
    case EBUSY: return ErrPortBusy;
    case EACCES: return ErrPermissionDenied;
    default: return systemError(code);
  }
}

}  // namespace

base::Result<std::vector<PortDetails>> enumerateSerialPorts() {
  struct sp_port** list = nullptr;
  enum sp_return r = sp_list_ports(&list);
  if (r != SP_OK) return std::unexpected(enumerationError(r));
  std::vector<PortDetails> ports;
  for (struct sp_port** p = list; *p != nullptr; ++p) ports.push_back(describe(*p));
  sp_free_port_list(list);
  return ports;
}

base::Result<std::unique_ptr<SerialPort>> openSerialDevice(const std::string& path, const SerialMode& mode) {
  // Opened without waiting for the carrier and kept non-blocking: reads and
  // writes wait in poll, so a read never outlasts its timeout.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(openError(errno));
  auto port = std::make_unique<TtyPort>(fd);
  if (base::Error err = port->lockExclusive()) return std::unexpected(err);
  if (base::Error err = configure(fd, mode)) return std::unexpected(err);
  port->askLowLatency();
  // Whatever waited on the line before this run (a late answer to an earlier
  // run's request) is dropped, so it cannot be taken for an answer of ours.
  if (::tcflush(fd, TCIFLUSH) != 0) return std::unexpected(configError(systemError(errno)));
  return port;
}

SerialDependencies productionSerialDependencies() {
  return SerialDependencies{
      .enumerate = enumerateSerialPorts,
      .open = openSerialDevice,
      .now = [] { return std::chrono::system_clock::now(); },
      .identify = [](const std::string& path) { return usbIdentityOf(path); },
      .holders = [](const std::string& path) { return portHolders(path); },
  };
}

}  // namespace re300
