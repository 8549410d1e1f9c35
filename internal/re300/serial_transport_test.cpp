/*
 * Runs the transport against an in-memory serial system and checks what a caller can see: counts,
 * error texts, log records and opened paths. FakeSystem supplies the dependency functions, and
 * TransportFixture builds a transport on them with a captured log. Opening a port creates a
 * FakeSerialPort whose FakePort state is shared with the test, which can script data or failures
 * and still inspect the port after the transport has destroyed it. Reconnect delays pass when a
 * test changes sys.now, not by sleeping.
 */
#include "internal/re300/serial_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/timestamp.h"
#include "internal/re300/transport.h"
#include "internal/re300/serial_device.h"

namespace re300 {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// What the test sees of one port that the fake system opened.
struct FakePort {
  std::string path;
  SerialMode mode;
  std::deque<std::vector<std::uint8_t>> incoming;  // one entry per Read; none left: 0 bytes (timeout)
  base::Error readErr;                             // returned once incoming is used up
  // The bytes taken by successive Writes, joined in order, without the bounds between frames.
  std::vector<std::uint8_t> written;
  std::optional<std::size_t> acceptAtMost;  // a short write without error
  // While set, a Write fails with this error and takes no byte.
  base::Error writeErr;
  base::Error closeErr;
  // Empty until SetReadTimeout is called, so a missing call differs from a timeout of zero.
  std::optional<base::Duration> readTimeout;
  int reads = 0;
  int closes = 0;
  std::function<void()> onRead;  // runs at the start of every Read
};

// The transport owns and destroys the port, while the shared state lives on as long as the test
// holds it. That is what allows the checks on closes and written after a drop.
class FakeSerialPort final : public SerialPort {
 public:
  explicit FakeSerialPort(std::shared_ptr<FakePort> s) : s_(std::move(s)) {}
  // Queued chunks are used up before readErr shows, so a test can script data followed by a
  // failure. With neither left, the result is 0 bytes and no error, which is how a read timeout
  // looks.
  IOResult Read(std::span<std::uint8_t> p) override {
    ++s_->reads;
    if (s_->onRead) s_->onRead();
    if (!s_->incoming.empty()) {
      auto chunk = std::move(s_->incoming.front());
      s_->incoming.pop_front();
      // The chunk is copied whole, so it must not be longer than the caller's buffer, which is 64
      // bytes in the fixture's read.
      std::copy(chunk.begin(), chunk.end(), p.begin());
      return {chunk.size(), {}};
    }
    return {0, s_->readErr};
  }
  // writeErr comes before acceptAtMost and records nothing. With acceptAtMost at 5, a 16-byte
  // frame stores 5 bytes and returns 5 without an error, which leaves it to the transport to
  // notice the short write.
  IOResult Write(std::span<const std::uint8_t> p) override {
    if (s_->writeErr) return {0, s_->writeErr};
    std::size_t n = std::min(p.size(), s_->acceptAtMost.value_or(p.size()));
    s_->written.insert(s_->written.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
    return {n, {}};
  }
  // The timeout is noted even when the call goes on to fail.
  base::Error SetReadTimeout(base::Duration d) override {
    s_->readTimeout = d;
    return timeoutErr;
  }
  base::Error Close() override {
    ++s_->closes;
    return s_->closeErr;
  }
  // Filled in by FakeSystem's open function before the transport gets the port, since ensureOpen
  // calls SetReadTimeout straight after opening.
  base::Error timeoutErr;

 private:
  std::shared_ptr<FakePort> s_;
};

// The serial devices and the clock the transport sees: an enumeration list,
// open failures by path, every port opened, and a clock that moves only when
// told to.
struct FakeSystem {
  TimePoint now = TimePoint{} + 1'700'000'000s + 123ms;
  // Returned as it stands at each enumeration, so changing it between operations plays the part of
  // plugging and unplugging.
  std::vector<PortDetails> ports;
  std::map<std::string, base::Error> openErrs;
  base::Error timeoutErr;            // SetReadTimeout failure of every new port
  std::vector<std::string> openLog;  // every open attempt's path
  std::vector<std::shared_ptr<FakePort>> opened;
  std::map<std::string, UsbIdentity> identities;  // the USB adapter behind a path
  std::map<std::string, std::vector<PortHolder>> holders;  // other processes with a path open
  // The two counters show whether an operation looked for a port or read the clock at all, which
  // its error text alone would not prove.
  int enumerations = 0;
  int clockReads = 0;

  // The functions capture this, so the FakeSystem must outlive the transport and stay where it is.
  // Assigning a fresh FakeSystem to it is fine, as the address remains the same.
  SerialDependencies deps(bool withEnumeration = true) {
    SerialDependencies d;
    if (withEnumeration) {
      d.enumerate = [this]() -> base::Result<std::vector<PortDetails>> {
        ++enumerations;
        return ports;
      };
    }
    d.open = [this](const std::string& path, const SerialMode& mode) -> base::Result<std::unique_ptr<SerialPort>> {
      // Logged before the scripted failure is looked up, so openLog counts failed attempts too,
      // while opened holds just the ports that were handed out.
      openLog.push_back(path);
      if (auto it = openErrs.find(path); it != openErrs.end()) return std::unexpected(it->second);
      auto state = std::make_shared<FakePort>();
      state->path = path;
      state->mode = mode;
      opened.push_back(state);
      auto port = std::make_unique<FakeSerialPort>(state);
      port->timeoutErr = timeoutErr;
      return port;
    };
    d.now = [this] {
      ++clockReads;
      return now;
    };
    d.identify = [this](const std::string& path) -> std::optional<UsbIdentity> {
      auto it = identities.find(path);
      // A path without an entry stands for a device that is not a USB adapter.
      if (it == identities.end()) return std::nullopt;
      return it->second;
    };
    d.holders = [this](const std::string& path) {
      auto it = holders.find(path);
      return it == holders.end() ? std::vector<PortHolder>{} : it->second;
    };
    return d;
  }

  // After a reopen this is the new port; a test that still needs the old one must have kept its
  // own pointer.
  std::shared_ptr<FakePort> last() const { return opened.empty() ? nullptr : opened.back(); }
};

// Valid line settings that name neither a path nor a USB adapter, so a test has to add one of them
// before the transport can find a port.
SerialOptions lineOptions() {
  SerialOptions o;
  o.BaudRate = 115200;
  o.DataBits = 8;
  o.Parity = "none";
  o.StopBits = "1";
  o.ReadTimeout = 100ms;
  o.ReconnectDelay = 1s;
  return o;
}

// Selecting by vendor and product sends port resolution through the enumeration, which makes
// sys.enumerations a count of real attempts.
SerialOptions usbOptions() {
  SerialOptions o = lineOptions();
  o.USBVID = "0403";
  o.USBPID = "6001";
  return o;
}

// Carries the ids that usbOptions selects, and no serial number.
PortDetails adapter(std::string name) { return PortDetails{std::move(name), "0403", "6001", "", true}; }

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A transport over a fake system whose log records are captured.
struct TransportFixture : ::testing::Test {
  // Transports are locals of the test bodies, so they are destroyed before this member, which
  // their dependency functions point to.
  FakeSystem sys;
  std::shared_ptr<base::CaptureHandler> capture = std::make_shared<base::CaptureHandler>();

  std::shared_ptr<SerialTransport> make(SerialOptions opts, bool withEnumeration = true) {
    opts.Logger = base::Logger(capture);
    auto t = NewSerialTransport(std::move(opts), sys.deps(withEnumeration));
    // The streamed text is evaluated when the expectation fails, so error() is not called on a
    // result that holds a transport.
    EXPECT_TRUE(t.has_value()) << t.error().text();
    return t.value_or(nullptr);
  }

  IOResult write(SerialTransport& t, std::string_view s) {
    auto b = bytes(s);
    return t.Write(b);
  }

  IOResult read(SerialTransport& t, std::vector<std::uint8_t>& buf) {
    // Zeroing the buffer keeps bytes of an earlier read from passing for new ones. It stays 64
    // long whatever arrives, so the count in the result says how much of it is data.
    buf.assign(64, 0);
    return t.Read(buf);
  }

  // Uses the transport's own formatter, so these expectations hold in whatever zone the tests run.
  // The format itself is checked against literal texts in DeferralNamesTheTimeInTheLocalZone.
  std::string deferredUntil(TimePoint at) {
    return "serial reconnect deferred until " + base::formatLocalTimestamp(at);
  }

  std::vector<base::Record> records() const { return capture->records(); }
};

std::string attr(const base::Record& r, std::string_view key) {
  for (const base::Attr& a : r.attrs) {
    if (a.key == key) return a.value;
  }
  // A visible marker, so a missing key is not mistaken for an empty value.
  return "<absent>";
}

// ---- serialMode ----

TEST(SerialMode, ChecksInOrder) {
  // Each row spoils valid options in one or two places. Where two are wrong, want is the text of
  // the one checked first: baud rate 0 with 9 data bits must report the baud rate.
  struct Row {
    const char* name;
    void (*edit)(SerialOptions&);
    const char* want;
  };
  const Row rows[] = {
      {"baud rate before data bits", [](SerialOptions& o) { o.BaudRate = 0; o.DataBits = 9; },
       "serial baud rate must be positive"},
      {"negative baud rate", [](SerialOptions& o) { o.BaudRate = -9600; }, "serial baud rate must be positive"},
      {"data bits below 5", [](SerialOptions& o) { o.DataBits = 4; o.ReadTimeout = 0s; },
       "serial data bits must be between 5 and 8"},
      {"data bits above 8", [](SerialOptions& o) { o.DataBits = 9; }, "serial data bits must be between 5 and 8"},
      {"read timeout zero", [](SerialOptions& o) { o.ReadTimeout = 0s; o.Parity = "x"; },
       "serial read timeout must be positive"},
      {"read timeout negative", [](SerialOptions& o) { o.ReadTimeout = -1ns; }, "serial read timeout must be positive"},
      {"parity is case-sensitive", [](SerialOptions& o) { o.Parity = "NONE"; o.StopBits = "3"; },
       "unsupported serial parity \"NONE\""},
      {"empty parity", [](SerialOptions& o) { o.Parity = ""; }, "unsupported serial parity \"\""},
      {"parity quoted with escapes", [](SerialOptions& o) { o.Parity = "od\"d\n"; },
       "unsupported serial parity \"od\\\"d\\n\""},
      {"stop bits 1.0", [](SerialOptions& o) { o.StopBits = "1.0"; }, "unsupported serial stop bits \"1.0\""},
      {"stop bits with a blank", [](SerialOptions& o) { o.StopBits = "2 "; }, "unsupported serial stop bits \"2 \""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SerialOptions o = lineOptions();
    r.edit(o);
    auto got = serialMode(o);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), r.want);
    // Making a transport fails the same way, with no transport.
    FakeSystem sys;
    auto t = NewSerialTransport(o, sys.deps());
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().text(), r.want);
  }
}

TEST(SerialMode, AcceptedSettings) {
  // The three rows use each parity and each stop bits name once, and both ends of the data bits
  // range, 5 and 8.
  struct Row {
    std::int64_t bits;
    const char* parity;
    const char* stop;
    SerialMode want;
  };
  const Row rows[] = {
      {5, "none", "1", {9600, 5, Parity::none, StopBits::one}},
      {7, "odd", "1.5", {9600, 7, Parity::odd, StopBits::onePointFive}},
      {8, "even", "2", {9600, 8, Parity::even, StopBits::two}},
  };
  for (const Row& r : rows) {
    SerialOptions o = lineOptions();
    // Differs from the 115200 of lineOptions, so the comparison shows that the rate is carried
    // over from the options.
    o.BaudRate = 9600;
    o.DataBits = r.bits;
    o.Parity = r.parity;
    o.StopBits = r.stop;
    auto got = serialMode(o);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, r.want);
  }
}

// ---- opening ----

TEST_F(TransportFixture, OpensNothingUntilFirstUse) {
  // The adapter is present before the transport is made, so a constructor that looked for it or
  // opened it would show in the counters below.
  sys.ports = {adapter("/dev/ttyUSB0")};
  auto t = make(usbOptions());
  EXPECT_EQ(sys.enumerations, 0);
  EXPECT_TRUE(sys.openLog.empty());

  ASSERT_FALSE(write(*t, "hello").err);
  ASSERT_EQ(sys.openLog, std::vector<std::string>{"/dev/ttyUSB0"});
  auto port = sys.last();
  EXPECT_EQ(port->written, bytes("hello"));
  EXPECT_EQ(port->readTimeout, std::optional<base::Duration>(100ms));
  EXPECT_EQ(port->mode, (SerialMode{115200, 8, Parity::none, StopBits::one}));

  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, base::Level::info);
  EXPECT_EQ(recs[0].message, "re300 serial connected");
  // A first connection carries the port alone; previous_port belongs to a reconnect.
  ASSERT_EQ(recs[0].attrs.size(), 1u);
  EXPECT_EQ(attr(recs[0], "port"), "/dev/ttyUSB0");

  // Further operations reuse the port.
  std::vector<std::uint8_t> buf;
  port->incoming.push_back(bytes("ok"));
  auto r = read(*t, buf);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.n, 2u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 2), "ok");
  EXPECT_EQ(sys.openLog.size(), 1u);
  EXPECT_EQ(sys.enumerations, 1);
}

// An empty queue without readErr makes the fake answer like a timed-out read. Such silence must
// not drop the port, or a poll that got no answer would make the next operation wait out the
// reconnect delay.
TEST_F(TransportFixture, ReadTimeoutKeepsThePortOpen) {
  auto o = lineOptions();
  o.Port = "/dev/ttyAMA0";
  auto t = make(o);
  std::vector<std::uint8_t> buf;
  for (int i = 0; i < 3; ++i) {
    auto r = read(*t, buf);
    EXPECT_EQ(r.n, 0u);
    EXPECT_FALSE(r.err);
  }
  EXPECT_EQ(sys.openLog.size(), 1u);
  EXPECT_EQ(sys.last()->closes, 0);
  EXPECT_EQ(sys.last()->reads, 3);
  EXPECT_EQ(records().size(), 1u);  // only "connected"
}

// The failure at the start sets the deadline to start + 1 s. The refused write at 100 ms must not
// move it, or the write at exactly 1 s would be refused as well.
TEST_F(TransportFixture, DefersAttemptsUntilTheDelayHasPassed) {
  auto t = make(usbOptions());  // no adapter attached
  const TimePoint start = sys.now;

  auto first = write(*t, "x");
  EXPECT_EQ(first.n, 0u);
  ASSERT_TRUE(first.err);
  EXPECT_EQ(first.err.text(), "no USB serial port matches VID=\"0403\" PID=\"6001\" serial=\"\"");
  EXPECT_EQ(sys.enumerations, 1);

  sys.now = start + 100ms;
  sys.ports = {adapter("/dev/ttyUSB0")};  // plugged in meanwhile: still not looked at
  auto second = write(*t, "x");
  ASSERT_TRUE(second.err);
  EXPECT_EQ(second.err.text(), deferredUntil(start + 1s));
  EXPECT_EQ(sys.enumerations, 1);
  EXPECT_TRUE(sys.openLog.empty());

  // Reaching the time exactly counts as reached.
  sys.now = start + 1s;
  auto third = write(*t, "x");
  EXPECT_FALSE(third.err) << third.err.text();
  EXPECT_EQ(sys.enumerations, 2);
  EXPECT_EQ(sys.openLog, std::vector<std::string>{"/dev/ttyUSB0"});
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].message, "re300 serial connected");
}

// The second failure, at 1.5 s, sets the deadline to 2.5 s: the delay counts from that attempt,
// not from the earlier deadline of 1 s. The write at 2 s is therefore refused and openLog stays at
// two attempts.
TEST_F(TransportFixture, RepeatedFailuresMoveTheNextAttempt) {
  auto o = lineOptions();
  o.Port = "/dev/ttyUSB9";
  sys.openErrs["/dev/ttyUSB9"] = base::makeError<SystemError>(ENOENT);
  auto t = make(o);
  const TimePoint start = sys.now;

  auto first = write(*t, "x");
  EXPECT_EQ(first.err.text(), "open serial port /dev/ttyUSB9: No such file or directory");
  sys.now = start + 1500ms;
  auto second = write(*t, "x");
  EXPECT_EQ(second.err.text(), "open serial port /dev/ttyUSB9: No such file or directory");
  sys.now = start + 2s;
  auto third = write(*t, "x");
  EXPECT_EQ(third.err.text(), deferredUntil(start + 2500ms));
  EXPECT_EQ(sys.openLog.size(), 2u);
}

// Sets the process's local time zone for one test and puts the old one back.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    // A variable that was not set is removed again, so later tests get the system's default zone.
    // The tzset that follows makes the C library take up the change.
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore the zone a second time, at the end of its own life.
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The wanted times are literal. For NPT-05:45, 22:13:21 UTC plus 5 h 45 min is 03:58:21 on the
// next day, written with +05:45; for EST+05 it is 17:13:21 with -05:00. Trailing zeros of the
// fraction are dropped, so 500 ms appears as .5 and a zero fraction not at all.
TEST_F(TransportFixture, DeferralNamesTheTimeInTheLocalZone) {
  struct Row {
    const char* zone;  // POSIX form: the offset is west of UTC
    base::Duration fraction;
    const char* want;
  };
  // The first attempt starts at 2023-11-14T22:13:20Z plus the fraction; the
  // delay is 1 second.
  const Row rows[] = {
      {"UTC0", 123ms, "serial reconnect deferred until 2023-11-14T22:13:21.123Z"},
      {"UTC0", 0ns, "serial reconnect deferred until 2023-11-14T22:13:21Z"},
      {"UTC0", 1ns, "serial reconnect deferred until 2023-11-14T22:13:21.000000001Z"},
      {"NPT-05:45", 123456789ns, "serial reconnect deferred until 2023-11-15T03:58:21.123456789+05:45"},
      {"EST+05", 500ms, "serial reconnect deferred until 2023-11-14T17:13:21.5-05:00"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.zone) + " " + r.want);
    LocalZone zone(r.zone);
    // Gives each row zeroed counters and the standard clock; the transport of the row before is
    // already gone.
    sys = FakeSystem{};
    // The cast lets the fraction be added on a clock whose tick is coarser than a nanosecond,
    // where the implicit conversion would not compile.
    sys.now = TimePoint{} + 1'700'000'000s + std::chrono::duration_cast<TimePoint::duration>(r.fraction);
    auto t = make(usbOptions());  // no adapter attached
    ASSERT_TRUE(write(*t, "x").err);
    // Still inside the delay of one second. The text must name the deadline set by the first
    // write, so these 100 ms do not appear in it.
    sys.now += 100ms;
    EXPECT_EQ(write(*t, "x").err.text(), r.want);
  }
}

// Refusal at 999 ms and a new attempt at 1000 ms pin the substituted delay to one second, for zero
// and for a negative setting alike.
TEST_F(TransportFixture, ZeroReconnectDelayMeansOneSecond) {
  for (base::Duration delay : {base::Duration{0}, base::Duration{-5s}}) {
    SCOPED_TRACE(delay.count());
    sys = FakeSystem{};
    auto o = usbOptions();
    o.ReconnectDelay = delay;
    auto t = make(o);
    const TimePoint start = sys.now;
    ASSERT_TRUE(write(*t, "x").err);
    sys.now = start + 999ms;
    EXPECT_EQ(write(*t, "x").err.text(), deferredUntil(start + 1s));
    sys.now = start + 1s;
    EXPECT_EQ(write(*t, "x").err.text(), "no USB serial port matches VID=\"0403\" PID=\"6001\" serial=\"\"");
    EXPECT_EQ(sys.enumerations, 2);
  }
}

// A delay that reaches past the clock's range defers every later attempt
// instead of wrapping around into the past.
TEST_F(TransportFixture, HugeReconnectDelayStillDefers) {
  auto o = usbOptions();
  o.ReconnectDelay = base::Duration::max();
  auto t = make(o);
  ASSERT_TRUE(write(*t, "x").err);
  // A hundred years on is 2123, still short of the last point of a 64-bit nanosecond clock, which
  // lies in 2262. An overflowing sum would have put the deadline in the past and let this write
  // enumerate again.
  sys.now += 24h * 365 * 100;
  auto r = write(*t, "x");
  ASSERT_TRUE(r.err);
  // Just the beginning is compared, because the date that follows depends on the clock's range.
  EXPECT_EQ(r.err.text().rfind("serial reconnect deferred until ", 0), 0u) << r.err.text();
  EXPECT_EQ(sys.enumerations, 1);
}

// A hand-back asks for the port at once: inside the delay, the next attempt
// enumerates again; the attempt after that failure is paced as before.
TEST_F(TransportFixture, ReconnectNowLiftsTheDelayForTheNextAttemptOnly) {
  auto o = usbOptions();
  o.ReconnectDelay = 15s;
  auto t = make(o);
  const TimePoint start = sys.now;
  ASSERT_TRUE(write(*t, "x").err);
  // The failed write has left a deadline, so the empty result after reconnectNow is that call's
  // doing.
  ASSERT_TRUE(t->reconnectDeferredUntil().has_value());
  t->reconnectNow();
  EXPECT_FALSE(t->reconnectDeferredUntil().has_value());
  EXPECT_EQ(write(*t, "x").err.text(), "no USB serial port matches VID=\"0403\" PID=\"6001\" serial=\"\"");
  EXPECT_EQ(sys.enumerations, 2);
  // The clock has not moved, so the second failure sets the same deadline as the first. Had
  // reconnectNow switched the pacing off, this write would have been a third enumeration.
  EXPECT_EQ(write(*t, "x").err.text(), deferredUntil(start + 15s));
  EXPECT_EQ(sys.enumerations, 2);
}

// 1.5 stop bits pass serialMode, and here it is the port layer that refuses them on opening. The
// cause must still be found by errorIs under both added prefixes and the mark that nothing was
// written.
TEST_F(TransportFixture, OpenErrorKeepsTheCauseAndDefers) {
  auto o = lineOptions();
  o.Port = "/dev/ttyUSB0";
  o.StopBits = "1.5";
  sys.openErrs["/dev/ttyUSB0"] = base::wrap(ErrInvalidStopBits, "error configuring port");
  auto t = make(o);
  auto r = write(*t, "x");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.text(),
            "open serial port /dev/ttyUSB0: error configuring port: Port stop bits invalid or not supported");
  EXPECT_TRUE(base::errorIs(r.err, ErrInvalidStopBits));
  EXPECT_EQ(write(*t, "x").err.text(), deferredUntil(sys.now + 1s));
  // A failed attempt is told to the tap, not logged.
  EXPECT_TRUE(records().empty());
}

// Every message built from a busy port's error says which process to stop;
// the error stays the port layer's busy one, and a port nobody else is seen
// holding keeps its plain text.
TEST_F(TransportFixture, ABusyPortNamesItsHolders) {
  auto o = lineOptions();
  o.Port = "/dev/ttyUSB0";
  sys.openErrs["/dev/ttyUSB0"] = ErrPortBusy;
  sys.holders["/dev/ttyUSB0"] = {{812, "agentd", "agentd.service"}};
  auto t = make(o);
  auto r = write(*t, "x");
  EXPECT_EQ(r.err.text(),
            "open serial port /dev/ttyUSB0: Serial port busy: held by PID 812 (agentd, unit agentd.service): stop it "
            "first");
  EXPECT_TRUE(base::errorIs(r.err, ErrPortBusy));
  // The open failed before any byte could go out, so the write carries this mark besides the busy
  // error.
  EXPECT_TRUE(base::errorIs(r.err, ErrNotWritten));
  EXPECT_TRUE(t->otherHolders().empty()) << "no port was ever opened";

  sys.holders.clear();
  // The clock stands still in this test; without this call the write would report the deferral
  // instead of trying the port.
  t->reconnectNow();
  EXPECT_EQ(write(*t, "x").err.text(), "open serial port /dev/ttyUSB0: Serial port busy");

  // Another failure is not explained by whoever else has the device open.
  sys.openErrs["/dev/ttyUSB0"] = ErrPermissionDenied;
  sys.holders["/dev/ttyUSB0"] = {{812, "agentd", ""}};
  t->reconnectNow();
  EXPECT_EQ(write(*t, "x").err.text(), "open serial port /dev/ttyUSB0: Permission denied");

  sys.openErrs.clear();
  t->reconnectNow();
  ASSERT_FALSE(write(*t, "x").err);
  // With a port opened, lastPortName_ names the path to ask about, so the holders of that path are
  // returned.
  EXPECT_EQ(t->otherHolders(), (std::vector<PortHolder>{{812, "agentd", ""}}));
  EXPECT_EQ(t->portName(), "/dev/ttyUSB0");
}

// SetReadTimeout fails after the device was opened, so ensureOpen must close the port itself,
// once. The frame must not go out on it, and the failure is paced like a failed open.
TEST_F(TransportFixture, FailedReadTimeoutClosesTheFreshPort) {
  auto o = lineOptions();
  o.Port = "/dev/ttyUSB0";
  const base::Error cause = base::newError("not supported");
  sys.timeoutErr = cause;
  auto t = make(o);
  auto r = write(*t, "x");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.text(), "set serial read timeout on /dev/ttyUSB0: not supported");
  EXPECT_TRUE(base::errorIs(r.err, cause));
  ASSERT_EQ(sys.opened.size(), 1u);
  EXPECT_EQ(sys.last()->closes, 1);
  EXPECT_TRUE(sys.last()->written.empty());
  EXPECT_TRUE(records().empty());  // never reported as connected
  EXPECT_EQ(write(*t, "x").err.text(), deferredUntil(sys.now + 1s));
}

// With the enumerate function left empty, a USB selector must end in an error and not in a call of
// an empty std::function.
TEST_F(TransportFixture, UnavailableEnumerationWithSelector) {
  auto t = make(usbOptions(), /*withEnumeration=*/false);
  EXPECT_EQ(write(*t, "x").err.text(), "USB serial enumeration is unavailable");
}

// ---- failures of an open port ----

TEST_F(TransportFixture, VanishedDeviceComesBackUnderAnotherPath) {
  sys.ports = {adapter("/dev/ttyUSB0")};
  auto t = make(usbOptions());
  ASSERT_FALSE(write(*t, "req").err);
  auto first = sys.last();

  first->incoming.push_back(bytes("ab"));
  // Takes effect on the second read, once the queued chunk has been delivered.
  first->readErr = ErrPortClosed;
  std::vector<std::uint8_t> buf;
  ASSERT_EQ(read(*t, buf).n, 2u);
  // The clock moves between the opening and the failing read, so a deadline counted from the wrong
  // one of the two would be 250 ms off.
  const TimePoint failedAt = sys.now = sys.now + 250ms;
  auto r = read(*t, buf);
  EXPECT_EQ(r.n, 0u);
  // The port's error, marked as a lost link: whatever was written before may
  // not have arrived.
  EXPECT_TRUE(base::errorIs(r.err, ErrPortClosed));
  EXPECT_TRUE(base::errorIs(r.err, ErrLinkLost));
  // Marking the error as a lost link leaves its text unchanged.
  EXPECT_EQ(r.err.text(), ErrPortClosed.text());
  EXPECT_EQ(first->closes, 1);

  auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].level, base::Level::warning);
  EXPECT_EQ(recs[1].message, "re300 serial disconnected");
  EXPECT_EQ(recs[1].attrs.size(), 3u);
  EXPECT_EQ(attr(recs[1], "port"), "/dev/ttyUSB0");
  EXPECT_EQ(attr(recs[1], "operation"), "read");
  EXPECT_EQ(attr(recs[1], "err"), "Port has been closed");

  // The adapter is now second, behind a port without USB ids, so it has to be found by its ids and
  // not by its place in the list or its old name.
  sys.ports = {PortDetails{"/dev/ttyS0", "", "", "", false}, adapter("/dev/ttyUSB1")};
  sys.now = failedAt + 500ms;
  EXPECT_EQ(read(*t, buf).err.text(), deferredUntil(failedAt + 1s));
  EXPECT_EQ(sys.opened.size(), 1u);

  sys.now = failedAt + 1s;
  auto again = read(*t, buf);
  EXPECT_FALSE(again.err) << again.err.text();
  ASSERT_EQ(sys.opened.size(), 2u);
  EXPECT_EQ(sys.last()->path, "/dev/ttyUSB1");
  recs = records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[2].level, base::Level::info);
  EXPECT_EQ(recs[2].message, "re300 serial reconnected");
  EXPECT_EQ(recs[2].attrs.size(), 2u);
  EXPECT_EQ(attr(recs[2], "port"), "/dev/ttyUSB1");
  EXPECT_EQ(attr(recs[2], "previous_port"), "/dev/ttyUSB0");
}

// The second write finds the port open, and ensureOpen then returns before reading the clock. The
// deadline must come from dropPort's own reading, 10 s after the opening; counted from the opening
// it would already have passed.
TEST_F(TransportFixture, DropTakesAFreshClockReading) {
  auto o = lineOptions();
  o.Port = "/dev/ttyUSB0";
  auto t = make(o);
  ASSERT_FALSE(write(*t, "x").err);
  sys.last()->writeErr = base::makeError<SystemError>(EIO);
  sys.now += 10s;
  const TimePoint failedAt = sys.now;
  auto r = write(*t, "x");
  EXPECT_EQ(r.err.text(), "Input/output error");
  EXPECT_EQ(write(*t, "x").err.text(), deferredUntil(failedAt + 1s));
}

// The fake takes 5 of 16 bytes and reports no error. The transport must supply ErrShortWrite
// itself, keep the count of 5, and treat the port as failed.
TEST_F(TransportFixture, ShortWriteDropsThePort) {
  auto o = lineOptions();
  o.Port = "/dev/ttyUSB0";
  auto t = make(o);
  ASSERT_FALSE(write(*t, "x").err);
  auto port = sys.last();
  port->acceptAtMost = 5;
  auto r = write(*t, "0123456789abcdef");
  EXPECT_EQ(r.n, 5u);
  EXPECT_TRUE(r.err == ErrShortWrite);
  EXPECT_EQ(r.err.text(), "short write");
  EXPECT_EQ(port->closes, 1);
  auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].message, "re300 serial disconnected");
  EXPECT_EQ(attr(recs[1], "port"), "/dev/ttyUSB0");
  EXPECT_EQ(attr(recs[1], "operation"), "write");
  EXPECT_EQ(attr(recs[1], "err"), "short write");
}

// The tap hears of each attempt to open the port and of each drop, in order,
// besides the bytes; a deferred attempt is no attempt.
TEST_F(TransportFixture, TheTapHearsOfOpensFailuresAndDrops) {
  // Turns each call into one line of text, so bytes, opens, failures and drops can be compared as
  // a single ordered list.
  struct Events final : WireTap {
    void written(std::span<const std::uint8_t> b) override { log.push_back("written " + std::to_string(b.size())); }
    void read(std::span<const std::uint8_t> b) override { log.push_back("read " + std::to_string(b.size())); }
    void opened(std::string_view port) override { log.push_back("opened " + std::string(port)); }
    void openFailed(std::string_view port, const base::Error& err) override {
      log.push_back("open failed " + std::string(port) + ": " + err.text());
    }
    void dropped(std::string_view operation, const base::Error& err) override {
      log.push_back("dropped " + std::string(operation) + ": " + err.text());
    }
    std::vector<std::string> log;
  };
  auto events = std::make_shared<Events>();
  auto o = lineOptions();
  o.Port = "/dev/ttyUSB0";
  o.Tap = events;
  sys.openErrs["/dev/ttyUSB0"] = base::newError("busy");
  auto t = make(o);
  EXPECT_TRUE(write(*t, "x").err);
  EXPECT_TRUE(write(*t, "x").err);  // deferred: nothing tried
  sys.openErrs.clear();
  sys.now += 2s;
  ASSERT_FALSE(write(*t, "abc").err);
  sys.last()->acceptAtMost = 1;
  EXPECT_TRUE(write(*t, "abc").err);
  // The failed and the deferred write add no "written" line, as no byte left. The last write shows
  // "written 1" because the tap gets the bytes taken, not the three that were asked for, and gets
  // them before the drop.
  EXPECT_EQ(events->log, (std::vector<std::string>{"open failed /dev/ttyUSB0: open serial port /dev/ttyUSB0: busy",
                                                   "opened /dev/ttyUSB0", "written 3", "written 1",
                                                   "dropped write: short write"}));
}

// What makes it a reconnect is that a port was opened before, not that the path has changed, so
// both attributes name the same device.
TEST_F(TransportFixture, ReconnectUnderTheSamePathIsStillAReconnect) {
  auto o = lineOptions();
  o.Port = "/dev/ttyUSB0";
  auto t = make(o);
  ASSERT_FALSE(write(*t, "x").err);
  sys.last()->writeErr = ErrPortClosed;
  ASSERT_TRUE(write(*t, "x").err);
  sys.now += 1s;
  ASSERT_FALSE(write(*t, "x").err);
  auto recs = records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[2].message, "re300 serial reconnected");
  EXPECT_EQ(attr(recs[2], "port"), "/dev/ttyUSB0");
  EXPECT_EQ(attr(recs[2], "previous_port"), "/dev/ttyUSB0");
}

// ---- closing ----

TEST_F(TransportFixture, CloseWithoutPortAndTwice) {
  // The first Close has no port to close but must still end the transport, so the read and the
  // write after it may not open one. The write returns ErrSerialClosed itself, without the mark
  // that nothing was written.
  auto o = lineOptions();
  o.Port = "/dev/ttyUSB0";
  auto t = make(o);
  EXPECT_FALSE(t->Close());
  EXPECT_FALSE(t->Close());
  std::vector<std::uint8_t> buf;
  auto r = read(*t, buf);
  EXPECT_TRUE(r.err == ErrSerialClosed);
  EXPECT_EQ(r.err.text(), "re300 serial transport closed");
  EXPECT_TRUE(write(*t, "x").err == ErrSerialClosed);
  EXPECT_TRUE(sys.openLog.empty());
}

// The first Close hands on the port's error and gives the port up all the same. The second finds
// nothing left to do, so the count stays at one and no error is repeated.
TEST_F(TransportFixture, CloseReturnsThePortsCloseError) {
  auto o = lineOptions();
  o.Port = "/dev/ttyUSB0";
  auto t = make(o);
  ASSERT_FALSE(write(*t, "x").err);
  const base::Error cause = base::newError("close failed");
  sys.last()->closeErr = cause;
  EXPECT_TRUE(t->Close() == cause);
  EXPECT_EQ(sys.last()->closes, 1);
  EXPECT_FALSE(t->Close());
  EXPECT_EQ(sys.last()->closes, 1);
  EXPECT_TRUE(write(*t, "x").err == ErrSerialClosed);
}

// A Close from another thread while a Read waits on the port takes effect
// once that Read is over: the port is never closed under a running read, the
// read's bytes are delivered, and later operations see the closed transport.
TEST_F(TransportFixture, CloseWaitsForARunningRead) {
  auto o = lineOptions();
  o.Port = "/dev/ttyUSB0";
  auto t = make(o);
  ASSERT_FALSE(write(*t, "x").err);
  auto port = sys.last();
  // entered tells the test that the read is inside the port and so holds the transport's lock;
  // release lets that read go on.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // A promise can be set once, so this hook serves a single Read; it is removed before the last
  // read below.
  port->onRead = [&entered, released] {
    entered.set_value();
    released.wait();
  };
  port->incoming.push_back(bytes("ab"));

  std::vector<std::uint8_t> buf;
  IOResult got;
  std::thread reader([&] { got = read(*t, buf); });
  entered.get_future().wait();
  // Runs on its own thread, since Close blocks on the transport's lock until the read is over.
  auto closing = std::async(std::launch::async, [&] { return t->Close(); });
  EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout) << "Close did not wait for the read";
  // Noted while the read is still held up, but checked after the join: an assertion that left the
  // test earlier would destroy a joinable thread, which ends the process.
  const int closesDuringRead = port->closes;
  release.set_value();
  reader.join();
  EXPECT_FALSE(closing.get());

  EXPECT_EQ(closesDuringRead, 0);
  EXPECT_FALSE(got.err) << got.err.text();
  ASSERT_EQ(got.n, 2u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 2), "ab");
  EXPECT_EQ(port->closes, 1);
  port->onRead = nullptr;
  EXPECT_TRUE(read(*t, buf).err == ErrSerialClosed);
  // The read after Close was refused in ensureOpen and did not reach the port.
  EXPECT_EQ(port->reads, 1);
}

// The failed write leaves a deadline pending. ensureOpen must look at closed_ before the clock, so
// the read reports the closed transport and not a deferral, and the count of clock readings stays
// as it was.
TEST_F(TransportFixture, CloseWhileWaitingNeedsNoClock) {
  auto t = make(usbOptions());
  ASSERT_TRUE(write(*t, "x").err);
  const int reads = sys.clockReads;
  EXPECT_FALSE(t->Close());
  std::vector<std::uint8_t> buf;
  EXPECT_TRUE(read(*t, buf).err == ErrSerialClosed);
  EXPECT_EQ(sys.clockReads, reads);
}

// ---- the hand-back keeps to the tested adapter ----

const UsbIdentity tested{"0403", "6001", "RE300-0001"};
// Differs from the tested adapter in the serial number alone, so a search by vendor and product
// would take the wrong one.
const UsbIdentity other{"0403", "6001", "RE300-0002"};

PortDetails usb(std::string name, const UsbIdentity& id) { return {std::move(name), id.VID, id.PID, id.SerialNumber, true}; }

// The port configured by path, first opened on the tested adapter, then lost;
// the system as each row leaves it; the next open, after followTestedAdapter
// and reconnectNow (a hand-back), after reconnectNow alone, or after neither
// (a poller's retry).
TEST_F(TransportFixture, AReopenForAHandBackKeepsToTheTestedAdapter) {
  enum Ask { poller, delaySkipped, handBack };
  struct Row {
    const char* name;
    // identities says what is behind a path and ports what the enumeration lists; a row keeps the
    // two in agreement.
    std::map<std::string, UsbIdentity> identities;
    std::vector<PortDetails> ports;
    Ask ask;
    const char* opens;  // nullptr: nothing is opened
    const char* error;  // the error when nothing is opened
  };
  // With the names swapped, the configured ttyUSB0 identifies as the other adapter, so the
  // enumeration is searched and ttyUSB1 is opened. With the tested adapter gone, the same search
  // fails, and the error also says that the configured path holds another adapter.
  const Row rows[] = {
      {"same adapter, same name", {{"/dev/ttyUSB0", tested}}, {usb("/dev/ttyUSB0", tested)}, handBack, "/dev/ttyUSB0",
       nullptr},
      {"back under another name (the old one still held)", {{"/dev/ttyUSB1", tested}}, {usb("/dev/ttyUSB1", tested)},
       handBack, "/dev/ttyUSB1", nullptr},
      {"names swapped", {{"/dev/ttyUSB0", other}, {"/dev/ttyUSB1", tested}},
       {usb("/dev/ttyUSB0", other), usb("/dev/ttyUSB1", tested)}, handBack, "/dev/ttyUSB1", nullptr},
      {"another adapter under the name, the tested one gone", {{"/dev/ttyUSB0", other}},
       {usb("/dev/ttyUSB0", other)}, handBack, nullptr,
       "/dev/ttyUSB0 is another adapter: the tested card's adapter VID=\"0403\" PID=\"6001\" "
       "serial=\"RE300-0001\" is not connected"},
      {"nothing plugged", {}, {}, handBack, nullptr,
       "the tested card's adapter VID=\"0403\" PID=\"6001\" serial=\"RE300-0001\" is not connected"},
      {"a poller's retry keeps no memory", {{"/dev/ttyUSB0", other}}, {usb("/dev/ttyUSB0", other)}, poller,
       "/dev/ttyUSB0", nullptr},
      {"skipping the delay alone keeps no memory", {{"/dev/ttyUSB0", other}}, {usb("/dev/ttyUSB0", other)},
       delaySkipped, "/dev/ttyUSB0", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sys = FakeSystem{};
    // The first open records this adapter as the tested one; what the row puts behind the path
    // later does not change that.
    sys.identities = {{"/dev/ttyUSB0", tested}};
    auto o = lineOptions();
    o.Port = "/dev/ttyUSB0";
    auto t = make(o);
    ASSERT_FALSE(write(*t, "x").err);
    sys.last()->writeErr = ErrPortClosed;
    ASSERT_TRUE(write(*t, "x").err);

    sys.identities = r.identities;
    sys.ports = r.ports;
    // Longer than the delay of one second, so the poller's row gets an attempt too, without
    // reconnectNow.
    sys.now += 2s;
    if (r.ask == handBack) t->followTestedAdapter();
    if (r.ask != poller) t->reconnectNow();
    const std::size_t opens = sys.openLog.size();
    IOResult got = write(*t, "x");
    if (r.opens) {
      EXPECT_FALSE(got.err) << got.err.text();
      ASSERT_EQ(sys.openLog.size(), opens + 1);
      EXPECT_EQ(sys.openLog.back(), r.opens);
    } else {
      EXPECT_EQ(got.err.text(), r.error);
      // Nothing reached any card, so the hand-back's window goes on.
      EXPECT_TRUE(base::errorIs(got.err, ErrNotWritten));
      // Refusing must come before the open function is called, so the other adapter's port is not
      // even opened for a moment.
      EXPECT_EQ(sys.openLog.size(), opens);
    }
  }
}

// A card on a port that is not a USB device (a pseudo-terminal) has no
// identity to keep to: the hand-back reopens the port as configured.
TEST_F(TransportFixture, AHandBackReopensANonUSBPortAsConfigured) {
  auto o = lineOptions();
  o.Port = "/dev/pts/7";
  auto t = make(o);
  ASSERT_FALSE(write(*t, "x").err);
  sys.last()->writeErr = ErrPortClosed;
  ASSERT_TRUE(write(*t, "x").err);
  t->followTestedAdapter();
  t->reconnectNow();
  EXPECT_FALSE(write(*t, "x").err);
  EXPECT_EQ(sys.openLog, (std::vector<std::string>{"/dev/pts/7", "/dev/pts/7"}));
  // No identity was recorded for this path, so ensureOpen skips the search for the adapter
  // although followTestedAdapter was called, and the configured path needs no enumeration.
  EXPECT_EQ(sys.enumerations, 0);
}

}  // namespace
}  // namespace re300
