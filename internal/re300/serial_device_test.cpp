// The production port layer and the transport over it, against real
// pseudo-terminals: the test holds the master side and plays the card.
#include "internal/re300/serial_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/re300/serial_transport.h"

namespace re300 {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal whose slave path stands for the serial device.
class PtyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0) << std::strerror(errno);
    path = name;
    // The device is opened by path only; nobody else holds the slave.
    ::close(slave);
  }
  void TearDown() override { closeMaster(); }

  void closeMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }

  // Bytes that the port wrote, waiting up to a generous limit for n of them.
  std::string readMaster(std::size_t n) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + 10s;
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
      pollfd pfd{master, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t r = ::read(master, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }

  // Whatever the port wrote (echoes included) within a short while.
  std::string drainMaster(std::chrono::milliseconds wait) {
    std::string got;
    pollfd pfd{master, POLLIN, 0};
    while (::poll(&pfd, 1, static_cast<int>(wait.count())) > 0) {
      char buf[256];
      ssize_t r = ::read(master, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }

  void writeMaster(std::string_view s) {
    ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

  SerialOptions options(base::Duration readTimeout = 50ms) {
    SerialOptions o;
    o.Port = path;
    o.BaudRate = 115200;
    o.DataBits = 8;
    o.Parity = "none";
    o.StopBits = "1";
    o.ReadTimeout = readTimeout;
    o.ReconnectDelay = 1s;
    o.Logger = base::Logger(capture);
    return o;
  }

  std::shared_ptr<SerialTransport> transport(SerialOptions o) {
    auto t = NewSerialTransport(std::move(o));
    EXPECT_TRUE(t.has_value()) << t.error().text();
    return t.value_or(nullptr);
  }

  // Reads from t until n bytes came or a generous limit passed.
  std::string readTransport(SerialTransport& t, std::size_t n) {
    std::string got;
    std::vector<std::uint8_t> buf(64);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
      IOResult r = t.Read(buf);
      EXPECT_FALSE(r.err) << r.err.text();
      if (r.err) break;
      got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
    }
    return got;
  }

  SerialMode mode8N1{115200, 8, Parity::none, StopBits::one};
  int master = -1;
  std::string path;
  std::shared_ptr<base::CaptureHandler> capture = std::make_shared<base::CaptureHandler>();
};

std::span<const std::uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST_F(PtyFixture, BytesBothWays) {
  auto t = transport(options());
  const std::string request = "\xd5\x03\x00\x02\x08\x43\x00\x4b";
  IOResult w = t->Write(asBytes(request));
  ASSERT_FALSE(w.err) << w.err.text();
  EXPECT_EQ(w.n, request.size());
  EXPECT_EQ(readMaster(request.size()), request);

  // Raw mode: control characters and line ends pass untouched and nothing
  // is echoed back.
  const std::string response = std::string("\x03\x04\r\n\x11\x13\x7f\x00 ok", 11);
  writeMaster(response);
  EXPECT_EQ(readTransport(*t, response.size()), response);
  EXPECT_EQ(drainMaster(100ms), "");

  ASSERT_EQ(capture->records().size(), 1u);
  EXPECT_EQ(capture->records()[0].message, "re300 serial connected");
  EXPECT_FALSE(t->Close());
}

// Bytes that waited on the line before the port opened (a late answer to an
// earlier run's request) are dropped at the opening.
TEST_F(PtyFixture, InputPendingBeforeTheOpenIsDropped) {
  // A descriptor of our own keeps the line, and what waits on it, alive.
  const int keep = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(keep, 0) << std::strerror(errno);
  writeMaster("stale answer");
  auto t = transport(options(30ms));
  std::vector<std::uint8_t> buf(64);
  std::string got;
  for (int i = 0; i < 5; ++i) {
    IOResult r = t->Read(buf);
    ASSERT_FALSE(r.err) << r.err.text();
    got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
  }
  EXPECT_EQ(got, "");
  writeMaster("fresh");
  EXPECT_EQ(readTransport(*t, 5), "fresh");
  ::close(keep);
}

// A device that takes no bytes fails the write after the write timeout and
// the port is dropped; the next write, refused by the reconnect delay, is
// marked as never written, the timed-out one (whose writing began) is not.
TEST_F(PtyFixture, WriteTimesOutWhenTheDeviceTakesNothing) {
  const int keep = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(keep, 0) << std::strerror(errno);
  SerialOptions o = options();
  o.WriteTimeout = 200ms;
  auto t = transport(o);
  std::vector<std::uint8_t> buf(1);
  ASSERT_FALSE(t->Read(buf).err);  // opens the port
  ASSERT_EQ(::tcflow(keep, TCOOFF), 0) << std::strerror(errno);  // the line takes nothing now
  IOResult w = t->Write(asBytes("request"));
  EXPECT_TRUE(base::errorIs(w.err, ErrWriteTimeout)) << w.err.text();
  EXPECT_EQ(w.err.text(), "write timed out");
  EXPECT_FALSE(base::errorIs(w.err, ErrNotWritten));
  IOResult again = t->Write(asBytes("request"));
  EXPECT_TRUE(again.err.text().starts_with("serial reconnect deferred until ")) << again.err.text();
  EXPECT_TRUE(base::errorIs(again.err, ErrNotWritten));
  EXPECT_TRUE(t->reconnectDeferredUntil().has_value());
  ::tcflow(keep, TCOON);
  ::close(keep);
}

TEST_F(PtyFixture, ReadTimeoutReturnsNothingAndNoError) {
  auto t = transport(options(30ms));
  std::vector<std::uint8_t> buf(16);
  for (int i = 0; i < 3; ++i) {
    IOResult r = t->Read(buf);
    EXPECT_EQ(r.n, 0u);
    EXPECT_FALSE(r.err) << r.err.text();
  }
  // Still open: a byte sent now arrives.
  writeMaster("z");
  EXPECT_EQ(readTransport(*t, 1), "z");
}

// A write larger than the device's buffers goes out whole, waiting for the
// other side to take the bytes, and is not reported as a short write.
TEST_F(PtyFixture, LargeWriteGoesOutWhole) {
  auto t = transport(options());
  // Open the port first: the master side reads nothing while no one holds
  // the device.
  ASSERT_FALSE(t->Write(asBytes("x")).err);
  ASSERT_EQ(readMaster(1), "x");
  std::string payload(256 * 1024, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
  auto received = std::async(std::launch::async, [&] {
    std::string got = readMaster(payload.size());
    // Giving up hangs the line up, so the write ends with an error instead
    // of waiting for room forever.
    if (got.size() < payload.size()) closeMaster();
    return got;
  });
  IOResult w = t->Write(asBytes(payload));
  EXPECT_FALSE(w.err) << w.err.text();
  EXPECT_EQ(w.n, payload.size());
  EXPECT_TRUE(received.get() == payload);
}

// The opened device, telling the test when a Read has reached it: the
// transport holds its lock from then until the read returns.
class ReadTellingPort final : public SerialPort {
 public:
  ReadTellingPort(std::unique_ptr<SerialPort> port, std::promise<void>& reading)
      : port_(std::move(port)), reading_(reading) {}
  IOResult Read(std::span<std::uint8_t> p) override {
    if (!told_) {
      told_ = true;
      reading_.set_value();
    }
    return port_->Read(p);
  }
  IOResult Write(std::span<const std::uint8_t> p) override { return port_->Write(p); }
  base::Error SetReadTimeout(base::Duration d) override { return port_->SetReadTimeout(d); }
  base::Error SetWriteTimeout(base::Duration d) override { return port_->SetWriteTimeout(d); }
  base::Error Close() override { return port_->Close(); }

 private:
  std::unique_ptr<SerialPort> port_;
  std::promise<void>& reading_;
  bool told_ = false;
};

// A Close from another thread while a Read waits for input ends once the
// read's timeout has passed; the read reports nothing and no
// error, and the transport is closed afterwards.
TEST_F(PtyFixture, CloseDuringAWaitingRead) {
  std::promise<void> readStarted;
  SerialDependencies deps = productionSerialDependencies();
  deps.open = [&readStarted](const std::string& device, const SerialMode& mode)
      -> base::Result<std::unique_ptr<SerialPort>> {
    auto port = openSerialDevice(device, mode);
    if (!port) return std::unexpected(port.error());
    return std::make_unique<ReadTellingPort>(std::move(*port), readStarted);
  };
  auto made = NewSerialTransport(options(300ms), deps);
  ASSERT_TRUE(made) << made.error().text();
  std::shared_ptr<SerialTransport> t = *made;
  ASSERT_FALSE(t->Write(asBytes("x")).err);
  EXPECT_EQ(readMaster(1), "x");

  std::vector<std::uint8_t> buf(16);
  auto reading = std::async(std::launch::async, [&] { return t->Read(buf); });
  ASSERT_EQ(readStarted.get_future().wait_for(30s), std::future_status::ready) << "Read did not start";
  auto closing = std::async(std::launch::async, [&] { return t->Close(); });
  ASSERT_EQ(closing.wait_for(30s), std::future_status::ready) << "Close did not return";
  EXPECT_FALSE(closing.get());
  ASSERT_EQ(reading.wait_for(30s), std::future_status::ready) << "Read did not return";
  // The read was waiting when the Close came: it ends with its timeout.
  IOResult r = reading.get();
  EXPECT_EQ(r.n, 0u);
  EXPECT_FALSE(r.err) << r.err.text();
  EXPECT_TRUE(t->Read(buf).err == ErrSerialClosed);
  // The device is free again.
  auto port = openSerialDevice(path, mode8N1);
  EXPECT_TRUE(port.has_value()) << port.error().text();
}

// A read timeout beyond the clock's range waits for input instead of
// returning at once.
TEST_F(PtyFixture, HugeReadTimeoutWaitsForInput) {
  auto port = openSerialDevice(path, mode8N1);
  ASSERT_TRUE(port.has_value()) << port.error().text();
  ASSERT_FALSE((*port)->SetReadTimeout(base::Duration::max()));
  auto sending = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    writeMaster("z");
  });
  std::vector<std::uint8_t> buf(4);
  IOResult r = (*port)->Read(buf);
  sending.get();
  EXPECT_FALSE(r.err) << r.err.text();
  ASSERT_EQ(r.n, 1u);
  EXPECT_EQ(buf[0], 'z');
}

TEST_F(PtyFixture, SecondOpenerIsRefusedWhileHeld) {
  auto first = transport(options());
  ASSERT_FALSE(first->Write(asBytes("a")).err);
  EXPECT_EQ(readMaster(1), "a");

  auto second = transport(options());
  IOResult r = second->Write(asBytes("b"));
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.text(), "open serial port " + path + ": Serial port busy");
  EXPECT_TRUE(base::errorIs(r.err, ErrPortBusy));

  // Given up, the device opens again for someone else.
  EXPECT_FALSE(first->Close());
  auto third = transport(options());
  EXPECT_FALSE(third->Write(asBytes("c")).err);
  EXPECT_EQ(readMaster(1), "c");
}

TEST_F(PtyFixture, ExclusiveModeRefusesAnUnprivilegedOpener) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open the device as another user";
  auto port = openSerialDevice(path, mode8N1);
  ASSERT_TRUE(port.has_value()) << port.error().text();
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

  // A process without privileges that ignores the advisory lock is still
  // refused by the terminal's exclusive mode.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::_exit(fd < 0 && errno == EBUSY ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an unprivileged open was not refused";

  // Closing hands the exclusive mode back.
  EXPECT_FALSE((*port)->Close());
  child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the device stayed exclusive after close";
}

// The other side going away (as an unplugged adapter does) fails the read or
// the write at once, drops the port, and the next operation waits for the
// reconnect delay.
TEST(SerialDeviceGone, FailsTheOperationAndDropsThePort) {
  struct Row {
    const char* operation;
    const char* want;
  };
  const Row rows[] = {
      {"read", "Port has been closed"},
      {"write", "Input/output error"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.operation);
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0) << std::strerror(errno);
    ::close(slave);
    auto capture = std::make_shared<base::CaptureHandler>();
    SerialOptions o;
    o.Port = name;
    o.BaudRate = 115200;
    o.DataBits = 8;
    o.Parity = "none";
    o.StopBits = "1";
    o.ReadTimeout = 5s;
    o.ReconnectDelay = 1s;
    o.Logger = base::Logger(capture);
    auto t = NewSerialTransport(o).value();
    ASSERT_FALSE(t->Write(asBytes("x")).err);
    ::close(master);

    std::vector<std::uint8_t> buf(16);
    const bool reading = std::string_view(r.operation) == "read";
    IOResult got = reading ? t->Read(buf) : t->Write(asBytes("request"));
    EXPECT_EQ(got.n, 0u);
    ASSERT_TRUE(got.err);
    EXPECT_EQ(got.err.text(), r.want);

    auto recs = capture->records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].message, "re300 serial disconnected");
    ASSERT_EQ(recs[1].attrs.size(), 3u);
    EXPECT_EQ(recs[1].attrs[0].value, name);
    EXPECT_EQ(recs[1].attrs[1].value, r.operation);
    EXPECT_EQ(recs[1].attrs[2].value, r.want);
    IOResult again = reading ? t->Read(buf) : t->Write(asBytes("request"));
    ASSERT_TRUE(again.err);
    EXPECT_EQ(again.err.text().rfind("serial reconnect deferred until ", 0), 0u) << again.err.text();
  }
}

TEST_F(PtyFixture, LineSettingsReachTheDevice) {
  // A pseudo-terminal carries 8 data bits without parity only (see
  // RefusedSettings); the rest is free.
  SerialMode mode{9600, 8, Parity::none, StopBits::two};
  auto port = openSerialDevice(path, mode);
  ASSERT_TRUE(port.has_value()) << port.error().text();
  termios t{};
  ASSERT_EQ(::tcgetattr(master, &t), 0);  // a master's terminal calls act on the slave
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_FALSE((*port)->Close());
  EXPECT_FALSE((*port)->Close());  // a second close is harmless
}

TEST_F(PtyFixture, RefusedSettings) {
  struct Row {
    const char* name;
    SerialMode mode;
    base::Error want;
    const char* text;
  };
  const Row rows[] = {
      {"unsupported speed", {12345, 8, Parity::none, StopBits::one}, ErrInvalidSpeed,
       "error configuring port: Port speed invalid or not supported"},
      {"one and a half stop bits", {115200, 8, Parity::none, StopBits::onePointFive}, ErrInvalidStopBits,
       "error configuring port: Port stop bits invalid or not supported"},
      {"data bits", {115200, 9, Parity::none, StopBits::one}, ErrInvalidDataBits,
       "error configuring port: Port data bits invalid or not supported"},
      // The terminal accepts these silently and keeps 8 data bits without
      // parity; reading the settings back shows the refusal.
      {"data bits the device keeps at 8", {115200, 7, Parity::none, StopBits::one}, ErrInvalidDataBits,
       "error configuring port: Port data bits invalid or not supported"},
      {"parity the device drops", {115200, 8, Parity::even, StopBits::one}, ErrInvalidParity,
       "error configuring port: Port parity invalid or not supported"},
      // A setting the device did not keep is reported before a later one
      // that cannot be asked for at all.
      {"parity the device drops, then 1.5 stop bits", {115200, 8, Parity::odd, StopBits::onePointFive},
       ErrInvalidParity, "error configuring port: Port parity invalid or not supported"},
      {"data bits the device keeps at 8, then 1.5 stop bits", {115200, 6, Parity::none, StopBits::onePointFive},
       ErrInvalidDataBits, "error configuring port: Port data bits invalid or not supported"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto port = openSerialDevice(path, r.mode);
    ASSERT_FALSE(port.has_value());
    EXPECT_EQ(port.error().text(), r.text);
    EXPECT_TRUE(base::errorIs(port.error(), r.want));
  }
  // A refused setting leaves the device free.
  auto port = openSerialDevice(path, mode8N1);
  ASSERT_TRUE(port.has_value()) << port.error().text();
}

TEST_F(PtyFixture, RefusedStopBitsFailTheOpenAndDefer) {
  auto o = options();
  o.StopBits = "1.5";
  auto t = transport(o);
  IOResult r = t->Write(asBytes("x"));
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.text(),
            "open serial port " + path + ": error configuring port: Port stop bits invalid or not supported");
  IOResult again = t->Write(asBytes("x"));
  ASSERT_TRUE(again.err);
  EXPECT_EQ(again.err.text().rfind("serial reconnect deferred until ", 0), 0u) << again.err.text();
  EXPECT_TRUE(capture->records().empty());
  // The refused attempt left the device free.
  auto port = openSerialDevice(path, mode8N1);
  EXPECT_TRUE(port.has_value()) << port.error().text();
}

TEST_F(PtyFixture, PortReadAfterCloseReportsClosed) {
  auto port = openSerialDevice(path, mode8N1);
  ASSERT_TRUE(port.has_value()) << port.error().text();
  ASSERT_FALSE((*port)->SetReadTimeout(20ms));
  ASSERT_FALSE((*port)->Close());
  std::vector<std::uint8_t> buf(4);
  EXPECT_TRUE((*port)->Read(buf).err == ErrPortClosed);
  EXPECT_TRUE((*port)->Write(asBytes("x")).err == ErrPortClosed);
}

TEST(SerialDevice, MissingDeviceGivesTheSystemsText) {
  auto port = openSerialDevice("/dev/re300-no-such-device", SerialMode{115200, 8, Parity::none, StopBits::one});
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text(), "No such file or directory");
  auto* sys = base::errorAs<SystemError>(port.error());
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->Code, ENOENT);
}

TEST(SerialDevice, NotATerminal) {
  auto port = openSerialDevice("/dev/null", SerialMode{115200, 8, Parity::none, StopBits::one});
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text(), "Inappropriate ioctl for device");
}

TEST(SerialDevice, EnumerationDescribesUSBPortsOnly) {
  auto ports = enumerateSerialPorts();
  ASSERT_TRUE(ports.has_value()) << ports.error().text();
  for (const PortDetails& p : *ports) {
    SCOPED_TRACE(p.Name);
    EXPECT_EQ(p.Name.rfind("/dev/", 0), 0u);
    if (!p.IsUSB) {
      EXPECT_EQ(p.VID, "");
      EXPECT_EQ(p.PID, "");
      EXPECT_EQ(p.SerialNumber, "");
    } else {
      EXPECT_EQ(p.VID.size(), 4u);
      EXPECT_EQ(p.PID.size(), 4u);
    }
  }
}

}  // namespace
}  // namespace re300
