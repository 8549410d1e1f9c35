// The simulator over a real pseudo-terminal: frames in, frames out, the
// faults that end-to-end tests rely on, and the device surviving clients
// that close and reopen it.
#include "tools/re300-sim/simulator.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/log.h"
#include "internal/re300/exchange.h"
#include "internal/re300/frame.h"
#include "internal/re300/serial_transport.h"
#include "internal/re300/message_codec.h"
#include "internal/re300/command_ids.h"
#include "proto/re300/re300.pb.h"
#include "testing/temp_dir.h"

namespace re300sim {
namespace {

using namespace std::chrono_literals;
namespace gen = com::protobuf::gen;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A client end of the device, opened as the bench tool opens a serial port:
// exclusively (advisory lock and the terminal's exclusive mode). Reads wait
// at most 50 ms, like a serial read timeout.
class PtyTransport final : public re300::Transport {
 public:
  // Non-blocking mode makes a read or write that can't proceed fail with EAGAIN instead of hanging
  // the test, and O_NOCTTY keeps the device from becoming the test's controlling terminal.
  static base::Result<std::shared_ptr<PtyTransport>> open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(base::newError(std::string("open: ") + std::strerror(errno)));
    // Both guards are needed: the terminal's exclusive mode makes later opens fail with EBUSY, but
    // not for a privileged process, which only the advisory lock turns away, and only if it asks
    // for the lock too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
      // Saved first, since close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return std::unexpected(base::newError(std::string("lock: ") + std::strerror(e)));
    }
    return std::make_shared<PtyTransport>(fd);
  }
  explicit PtyTransport(int fd) : fd_(fd) {}
  ~PtyTransport() override { (void)Close(); }  // nothing to report to

  // Returns zero bytes and no error when nothing comes within the 50 ms, so a caller can tell a
  // quiet line from a broken one. After Close the descriptor is -1, which poll ignores, so a late
  // Read also just times out empty.
  re300::IOResult Read(std::span<std::uint8_t> p) override {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 50) <= 0) return {};
    const ssize_t n = ::read(fd_, p.data(), p.size());
    if (n > 0) return {static_cast<std::size_t>(n), {}};
    if (n < 0 && errno == EAGAIN) return {};
    return {0, n == 0 ? base::ErrEOF : base::newError(std::strerror(errno))};
  }
  re300::IOResult Write(std::span<const std::uint8_t> p) override {
    std::size_t done = 0;
    // A write may take only part of the data, so the loop goes on from done. A full queue shows up
    // as EAGAIN and is returned as an error, along with the count already written.
    while (done < p.size()) {
      const ssize_t n = ::write(fd_, p.data() + done, p.size() - done);
      if (n < 0) return {done, base::newError(std::strerror(errno))};
      done += static_cast<std::size_t>(n);
    }
    return {done, {}};
  }
  base::Error Close() override {
    // Setting -1 makes a second Close harmless, which the destructor relies on after a test has
    // closed the port itself.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return {};
  }
  int fd() const { return fd_; }

 private:
  // Owned by this object; -1 once closed.
  int fd_;
};

// Serializes the envelope and wraps the bytes in a frame. Either step failing throws, as there is
// no frame to return.
Bytes frameOf(const gen::Mc30UserProWrapper& env) {
  auto wire = re300::marshal(env);
  if (!wire) throw std::logic_error(wire.error().text());
  auto frame = re300::Encode(std::span(reinterpret_cast<const std::uint8_t*>(wire->data()), wire->size()));
  if (!frame) throw std::logic_error(frame.error().text());
  return *frame;
}

// Builds a whole request frame by hand, so a test can choose identifiers that the exchange would
// not send. An empty reqid leaves the field out of the envelope, which is not the same on the wire
// as sending 0.
Bytes requestFrame(std::int32_t cmd, std::optional<std::int32_t> reqid, const google::protobuf::MessageLite& req) {
  gen::Mc30UserProWrapper env;
  env.set_cmd(cmd);
  if (reqid) env.set_reqid(*reqid);
  env.set_payload(re300::marshal(req).value());
  env.set_has_response(true);
  env.set_address(0);
  return frameOf(env);
}

// The assertion returns only from this helper: after a failed write the calling test carries on,
// already marked as failed.
void writeAll(int fd, const Bytes& b) {
  std::size_t done = 0;
  while (done < b.size()) {
    const ssize_t n = ::write(fd, b.data() + done, b.size() - done);
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += static_cast<std::size_t>(n);
  }
}

// What readFor collected: raw keeps all bytes read, noise included, reads counts the reads that
// brought data, and badFrames counts decoding errors other than an incomplete or absent frame.
struct Received {
  std::vector<gen::Mc30UserProWrapper> envelopes;
  int badFrames = 0;
  int reads = 0;
  Bytes raw;
};

// Everything that arrives on fd for the given time, decoded as the client
// would decode it.
Received readFor(int fd, base::Duration d, std::size_t stopAfter = SIZE_MAX) {
  Received r;
  Bytes buf;
  const auto until = base::Clock::now() + d;
  // The limit is checked between chunks, not between frames, so one chunk holding several frames
  // can yield more than stopAfter envelopes. The default never stops early, which lets a test also
  // catch answers that should not come.
  while (base::Clock::now() < until && r.envelopes.size() < stopAfter) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 20) <= 0) continue;
    std::uint8_t chunk[512];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // End of file and read errors are not reported; the loop keeps trying until the time is up.
    if (n <= 0) continue;
    ++r.reads;
    buf.insert(buf.end(), chunk, chunk + n);
    r.raw.insert(r.raw.end(), chunk, chunk + n);
    while (true) {
      re300::DecodeResult dr = re300::Decode(buf);
      // Dropped before the error is looked at, because Decode asks for bytes to be discarded in
      // failing cases too, such as noise ahead of a frame.
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(dr.discard));
      if (!dr.err) {
        gen::Mc30UserProWrapper env;
        const std::string_view p(reinterpret_cast<const char*>(dr.payload.data()), dr.payload.size());
        // A frame that decodes but holds no valid envelope is passed over and not counted in
        // badFrames.
        if (!re300::unmarshal(p, env)) r.envelopes.push_back(env);
        continue;
      }
      // Both errors mean that more bytes are needed. What is left stays in buf, so a frame split
      // over several reads is completed by later chunks.
      if (base::errorIs(dr.err, re300::ErrNoFrame) || base::errorIs(dr.err, re300::ErrShortBuffer)) break;
      ++r.badFrames;
    }
  }
  return r;
}

// A file that can't be opened gives an empty list, so callers check the number of lines before
// indexing.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A Struct takes only a JSON object at the top level and holds numbers as doubles, which is why
// integer fields are compared through number_value.
google::protobuf::Struct parseJSON(const std::string& text) {
  google::protobuf::Struct s;
  auto status = google::protobuf::util::JsonStringToMessage(text, &s);
  if (!status.ok()) throw std::logic_error("not JSON: " + text);
  return s;
}

// Holds one simulated card and at most one client at a time. A test calls start, then connect,
// then talks through the helpers or straight to the descriptor; TearDown takes things apart in
// reverse.
class SimulatorTest : public ::testing::Test {
 protected:
  // A file in the test's own directory, which goes after the card has stopped.
  std::string tempPath(const std::string& name) const { return (dir.path() / name).string(); }
  // A failed assertion here leaves sim null and returns only from the helper, so the test itself
  // goes on.
  void start(const std::vector<std::string>& flags = {}) {
    auto o = parseOptions(flags);
    ASSERT_TRUE(o) << o.error().text();
    auto s = Simulator::start(std::move(*o));
    ASSERT_TRUE(s) << s.error().text();
    sim = std::move(*s);
  }
  // Needs a running card. The new port is opened before the old one is let go, so a test that
  // reconnects must close the earlier transport first or the lock refuses it.
  void connect() {
    auto t = PtyTransport::open(sim->path());
    ASSERT_TRUE(t) << t.error().text();
    transport = *t;
    link = std::make_unique<re300::Conn>(transport, 0, base::discardLogger());
  }
  // Makes one request and waits for its answer, at most for timeout; running out of time gives
  // ErrDeadlineExceeded. As for all base::Error values here, false means success.
  base::Error call(std::int32_t pid, const google::protobuf::MessageLite& req, google::protobuf::MessageLite& resp,
                   base::Duration timeout = 5s) {
    auto [ctx, cancel] = base::withTimeout(base::Context::background(), timeout);
    base::Error err = link->roundTrip(ctx, pid, req, resp);
    cancel();
    return err;
  }
  base::Error status(gen::GetControlCardStatusResponse& resp, base::Duration timeout = 5s) {
    return call(re300::PIDGetControlCardStatus, gen::GetControlCardStatusRequest(), resp, timeout);
  }
  // Fails in two ways: with the exchange's own error when no answer came, or with the text
  // "rejected" when the card answered with a false result.
  base::Error heater(bool closed, bool manual) {
    gen::SetHeaterRelayDriveStatusRequest q;
    q.set_status(closed);
    q.set_is_manual(manual);
    gen::SetHeaterRelayDriveStatusResponse r;
    if (base::Error err = call(re300::PIDSetHeaterRelayDriveStatus, q, r)) return err;
    return r.result() ? base::Error() : base::newError("rejected");
  }

  void TearDown() override {
    // The connection and the transport share ownership of the port, so both must go before the
    // device is closed, and that happens before the card stops.
    link.reset();
    transport.reset();
    if (sim) {
      // Checks that the state file, if asked for, was written. Stopping is idempotent, so a test
      // may have done it already.
      EXPECT_FALSE(sim->stop());
    }
  }

  // Declared first and so destroyed last: the card's link, log and state files live here and must
  // outlast sim.
  const testsupport::TempDir dir{"re300-sim."};
  std::unique_ptr<Simulator> sim;
  std::shared_ptr<PtyTransport> transport;
  std::unique_ptr<re300::Conn> link;
};

TEST_F(SimulatorTest, AnswersThroughTheExchange) {
  start();
  connect();
  gen::GetControlCardStatusResponse st;
  ASSERT_FALSE(status(st)) << "status";
  ASSERT_EQ(st.relay_drive_size(), 2);
  EXPECT_EQ(st.relay_drive(powerIndex), 1.0f);
  EXPECT_EQ(st.fan_speed_sensor_size(), 2);

  ASSERT_FALSE(heater(true, true));
  ASSERT_FALSE(status(st));
  EXPECT_EQ(st.relay_drive(heaterIndex), 1.0f);

  auto log = sim->requests();
  // One entry for each of the three calls: status, heater, status. A new connection numbers its
  // requests from 1, hence identifiers 1 and 2 below.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].cmd, 67);
  EXPECT_EQ(log[0].reqid, 1);
  EXPECT_EQ(log[1].cmd, 71);
  EXPECT_EQ(log[1].reqid, 2);
  EXPECT_EQ(log[1].fields, R"({"status":true,"is_manual":true})");
  EXPECT_EQ(log[1].outcome, "answered");
}

TEST_F(SimulatorTest, SkipsNoiseBadFramesAndUnknownIdentifiers) {
  start();
  connect();
  const int fd = transport->fd();
  // Stray bytes, a frame with a bad checksum, an unknown command and a malformed envelope go out
  // ahead of one good request in a single write, so the card has to find its place again after
  // each of them.
  Bytes bytes = {0x00, 0xD5, 0x41, 0x13};
  Bytes bad = requestFrame(67, 7, gen::GetControlCardStatusRequest());
  bad.back() ^= 0xFF;  // checksum wrong: the card must not answer reqid 7
  bytes.insert(bytes.end(), bad.begin(), bad.end());
  Bytes unknown = requestFrame(600, 8, gen::GetControlCardStatusRequest());
  bytes.insert(bytes.end(), unknown.begin(), unknown.end());
  // The frame itself is valid here and only its content is not: 0x10 is 2 * 8 + 0, field 2 as a
  // varint, with the value 1.
  auto notEnvelope = re300::Encode(Bytes{0x10, 0x01});  // field 2 only: cmd is missing
  bytes.insert(bytes.end(), notEnvelope->begin(), notEnvelope->end());
  Bytes good = requestFrame(67, 12345, gen::GetControlCardStatusRequest());
  bytes.insert(bytes.end(), good.begin(), good.end());
  writeAll(fd, bytes);

  // Reads for the full time rather than stopping at the first envelope, so that a wrong extra
  // answer would be seen.
  Received r = readFor(fd, 1500ms);
  ASSERT_EQ(r.envelopes.size(), 1u) << "only the valid, known request is answered";
  // An answer carries the request's command plus one: 67 gives 68, and 103 gives 104 in the next
  // test.
  EXPECT_EQ(r.envelopes[0].cmd(), 68);
  EXPECT_EQ(r.envelopes[0].reqid(), 12345);
  gen::GetControlCardStatusResponse st;
  EXPECT_FALSE(re300::unmarshal(r.envelopes[0].payload(), st));
  EXPECT_EQ(r.badFrames, 0);

  auto log = sim->requests();
  // The bad checksum and the envelope without cmd leave no entry; the unknown command is logged
  // although it gets no answer.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].cmd, 600);
  EXPECT_EQ(log[0].outcome, "unknown");
  EXPECT_EQ(log[1].reqid, 12345);
}

TEST_F(SimulatorTest, EchoesTheRequestIdentifierAsSent) {
  start();
  connect();
  const int fd = transport->fd();
  // Zero and absent are separate cases: both read back as 0 through reqid(), and only has_reqid()
  // tells them apart.
  for (std::optional<std::int32_t> reqid : {std::optional<std::int32_t>(0), std::optional<std::int32_t>(32767),
                                            std::optional<std::int32_t>()}) {
    writeAll(fd, requestFrame(103, reqid, gen::GetPowerSupplyRequest()));
    Received r = readFor(fd, 3s, 1);
    ASSERT_EQ(r.envelopes.size(), 1u);
    EXPECT_EQ(r.envelopes[0].cmd(), 104);
    EXPECT_EQ(r.envelopes[0].has_reqid(), reqid.has_value());
    EXPECT_EQ(r.envelopes[0].reqid(), reqid.value_or(0));
  }
}

TEST_F(SimulatorTest, NoisyByteByByteAnswersStillArrive) {
  start({"-noise", "-bytewise", "-byte-gap", "1ms"});
  connect();
  const int fd = transport->fd();
  // Sent on the bare descriptor, since the exchange would hide the noise, the bad frame and the
  // number of reads that are checked below.
  writeAll(fd, requestFrame(67, 9, gen::GetControlCardStatusRequest()));
  Received r = readFor(fd, 5s, 1);
  ASSERT_EQ(r.envelopes.size(), 1u);
  EXPECT_EQ(r.envelopes[0].reqid(), 9);
  EXPECT_EQ(r.badFrames, 1) << "one frame with a bad checksum before the answer";
  EXPECT_GT(r.reads, 1) << "the answer came in pieces";
  ASSERT_GE(r.raw.size(), 2u);
  EXPECT_FALSE(r.raw[0] == re300::Start && r.raw[1] == re300::Version) << "noise comes first";

  gen::GetControlCardStatusResponse st;
  EXPECT_FALSE(status(st)) << "the exchange copes too";
}

TEST_F(SimulatorTest, DroppedRequestTimesOutAndLaterOnesAreAnswered) {
  // With times=1 the rule is used up by the first status request, so the second one gets its
  // answer.
  start({"-drop", "67,times=1"});
  connect();
  gen::GetControlCardStatusResponse st;
  base::Error err = status(st, 500ms);
  EXPECT_TRUE(base::errorIs(err, base::ErrDeadlineExceeded)) << err.text();
  EXPECT_FALSE(status(st));
  EXPECT_EQ(sim->requests().front().outcome, "dropped");
}

TEST_F(SimulatorTest, DelayedAnswer) {
  start({"-delay", "67,by=600ms"});
  connect();
  gen::GetControlCardStatusResponse st;
  const auto before = base::Clock::now();
  ASSERT_FALSE(status(st, 5s));
  // Allows 50 ms less than the rule's 600 ms, so small timing differences don't fail the test.
  EXPECT_GE(base::Clock::now() - before, 550ms);
  // A shorter deadline misses it; the late answer is then skipped as
  // unrelated by the next exchange.
  base::Error err = status(st, 200ms);
  EXPECT_TRUE(base::errorIs(err, base::ErrDeadlineExceeded)) << err.text();
  // The request before was given up after 200 ms, so its answer comes due about 400 ms into this
  // exchange, ahead of this one's own answer at 600 ms.
  EXPECT_FALSE(status(st, 5s));
}

TEST_F(SimulatorTest, RejectedCommandLeavesTheRelayAlone) {
  // The rule looks at a field as well as the command, so the manual request is refused while the
  // one with is_manual false gets through.
  start({"-reject", "71,is_manual=true"});
  connect();
  EXPECT_EQ(heater(true, true).text(), "rejected");
  EXPECT_FALSE(heater(false, false));
  EXPECT_EQ(sim->state().relays[heaterIndex].control, Control::automatic);
}

TEST_F(SimulatorTest, VanishesAfterNRequests) {
  const std::string linkPath = tempPath("re300-vanish");
  start({"-vanish-after", "2", "-link", linkPath});
  ASSERT_TRUE(fs::is_symlink(linkPath));
  connect();
  gen::GetControlCardStatusResponse st;
  ASSERT_FALSE(status(st));
  ASSERT_FALSE(status(st)) << "the second request is still answered";
  // The card goes away on its serving thread, after the client may already have its answer, so
  // this waits up to 100 * 10 ms = 1 s for it.
  for (int i = 0; i < 100 && !sim->vanished(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(sim->vanished());
  // Looks at the link itself. A plain exists would follow it and also report false for a link left
  // dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath))) << "the link goes with the device";
  EXPECT_TRUE(status(st, 1s)) << "nothing answers any more";
  EXPECT_EQ(::access(sim->path().c_str(), F_OK), -1) << "the device is gone";
}

// A card that drops off the line just after a request reached it: the
// request is logged but neither carried out nor answered.
TEST_F(SimulatorTest, VanishesOnAMatchingRequestWithoutActingOnIt) {
  const std::string linkPath = tempPath("re300-vanish-on");
  start({"-vanish-on", "71,is_manual=false", "-link", linkPath});
  connect();
  ASSERT_FALSE(heater(true, true));
  EXPECT_TRUE(heater(false, false)) << "the hand-back is not answered";
  for (int i = 0; i < 100 && !sim->vanished(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(sim->vanished());
  EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath)));
  // The first call put the relay under manual control, so finding it still manual shows that the
  // second request had no effect.
  EXPECT_EQ(sim->state().relays[heaterIndex].control, Control::manual) << "nor carried out";
  const auto logged = sim->requests();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].outcome, "vanished");
}

TEST_F(SimulatorTest, KeepsServingAcrossCloseAndReopen) {
  start();
  for (int round = 0; round < 3; ++round) {
    connect();
    gen::GetControlCardStatusResponse st;
    ASSERT_FALSE(status(st)) << "round " << round;
    // The first client still has the device open and locked, so this must fail even when the tests
    // run as root, where the lock does the refusing.
    auto second = PtyTransport::open(sim->path());
    EXPECT_FALSE(second) << "a second opener is refused while the first holds the device";
    // Both owners have to let go, or the port stays open and the next round's connect is refused.
    link.reset();
    transport.reset();
  }
  EXPECT_EQ(sim->requests().size(), 3u);
}

TEST_F(SimulatorTest, AnswerToAClosedPortIsLost) {
  start({"-delay", "67,by=300ms"});
  connect();
  writeAll(transport->fd(), requestFrame(67, 1, gen::GetControlCardStatusRequest()));
  ASSERT_FALSE(transport->Close());
  // Waits for the card to have dealt with the held-back answer while no client has the port open;
  // reopening sooner would let the answer reach the new client.
  ASSERT_TRUE(sim->waitForDelayedAnswers(1, 30s)) << "the delayed answer never came due";
  ASSERT_EQ(sim->requests().size(), 1u);
  connect();
  Received r = readFor(transport->fd(), 300ms);
  EXPECT_TRUE(r.raw.empty()) << "the next opener does not read a stale answer";
}

// A client without privileges, opening the device exclusively (as the bench
// tool does) and closing it without handing the exclusive mode back (as
// when it is killed), can still open the device again: the card clears the
// terminal's exclusive flag once the last client has gone.
TEST_F(SimulatorTest, UnprivilegedClientReopensAfterAnExclusiveClose) {
  start();
  const std::string path = sim->path();
  const Bytes request = requestFrame(67, 77, gen::GetControlCardStatusRequest());
  // Root is let through the exclusive mode, so as root the test could not notice a flag left set.
  // It then hands the device to an unprivileged id and runs the client in a child process under
  // that id.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << std::strerror(errno);
  }

  // Returns 0 or a code that becomes the child's exit status: the tens name the step and the last
  // digit the round, so 61 means no answer in the second round.
  auto client = [&]() -> int {
    for (int round = 0; round < 2; ++round) {
      // The card clears the exclusive flag once it has seen the previous
      // client go: until then the device is busy, and only that.
      int fd = -1;
      // Retries each millisecond for up to 10 s, but only on EBUSY; another error ends the wait at
      // once.
      for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd >= 0 || errno != EBUSY) break;
        ::usleep(1000);
      }
      if (fd < 0) return 20 + round;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) return 30 + round;
      // Opens without asking for the lock, so only the terminal's exclusive mode can refuse it.
      const int other = ::open(path.c_str(), O_RDWR | O_NOCTTY);
      if (other >= 0) return 40 + round;  // the exclusive mode must hold while open
      if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return 50 + round;
      Received r = readFor(fd, 3s, 1);
      if (r.envelopes.size() != 1 || r.envelopes[0].reqid() != 77) return 60 + round;
      ::close(fd);
    }
    return 0;
  };

  if (!root) {
    EXPECT_EQ(client(), 0);
    return;
  }
  // Only the calling thread exists in the child; the card goes on serving from the parent. The
  // child leaves through _exit, so it never runs the fixture's teardown on its copies.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: once the user id is given up, the process may no longer change its
    // groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    ::_exit(client());
  }
  int status = 0;
  // Polls for at most 1000 * 10 ms = 10 s, then kills the child so that a hang can't block the
  // whole run. A killed child fails the WIFEXITED check below.
  for (int i = 0; i < 1000; ++i) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    std::this_thread::sleep_for(10ms);
    if (i == 999) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "20+: open refused, 30+: lock refused, 40+: second opener admitted, "
                                       "50+: write failed, 60+: no answer (round in the last digit)";
}

TEST_F(SimulatorTest, SerialTransportReconnectsToTheCard) {
  start();
  re300::SerialOptions so;
  so.Port = sim->path();
  so.BaudRate = 115200;
  so.DataBits = 8;
  so.Parity = "none";
  so.StopBits = "1";
  so.ReadTimeout = 100ms;
  so.ReconnectDelay = 100ms;
  so.Logger = base::discardLogger();
  // The second round opens the same path again, so it passes only if closing the transport really
  // released the device.
  for (int round = 0; round < 2; ++round) {
    auto t = re300::NewSerialTransport(so);
    ASSERT_TRUE(t) << t.error().text();
    re300::Conn c(*t, 0, base::discardLogger());
    gen::GetControlCardStatusResponse st;
    auto [ctx, cancel] = base::withTimeout(base::Context::background(), 5s);
    base::Error err = c.roundTrip(ctx, re300::PIDGetControlCardStatus, gen::GetControlCardStatusRequest(), st);
    cancel();
    ASSERT_FALSE(err) << "round " << round << ": " << err.text();
    EXPECT_EQ(st.relay_drive_size(), 2);
    EXPECT_FALSE((*t)->Close());
  }
}

TEST_F(SimulatorTest, RequestLogFileHoldsOneJSONObjectPerRequest) {
  const std::string logPath = tempPath("re300-log");
  start({"-log", logPath});
  connect();
  ASSERT_FALSE(heater(false, true));
  gen::DebugSetFanSpeedRequest fan;
  fan.set_ch(1);
  fan.set_speed(0);
  gen::DebugSetFanSpeedResponse fr;
  ASSERT_FALSE(call(re300::PIDDebugSetFanSpeed, fan, fr));

  const auto lines = readLines(logPath);  // flushed per line: readable while the card runs
  ASSERT_EQ(lines.size(), 2u);
  auto first = parseJSON(lines[0]);
  EXPECT_EQ(first.fields().at("cmd").number_value(), 71);
  EXPECT_EQ(first.fields().at("reqid").number_value(), 1);
  EXPECT_EQ(first.fields().at("address").number_value(), 0);
  EXPECT_EQ(first.fields().at("message").string_value(), "SetHeaterRelayDriveStatusRequest");
  EXPECT_EQ(first.fields().at("outcome").string_value(), "answered");
  EXPECT_FALSE(first.fields().at("time").string_value().empty());
  const auto& req = first.fields().at("request").struct_value().fields();
  // Looking a field up with at() throws if it is missing, so this also checks that a status sent
  // as false was logged.
  EXPECT_FALSE(req.at("status").bool_value());
  EXPECT_TRUE(req.at("is_manual").bool_value());
  auto second = parseJSON(lines[1]);
  const auto& fanReq = second.fields().at("request").struct_value().fields();
  EXPECT_EQ(fanReq.at("ch").number_value(), 1);
  EXPECT_TRUE(fanReq.contains("speed")) << "a field sent as 0 is logged: presence is visible";
}

TEST_F(SimulatorTest, StateFileTellsHowTheCardWasLeft) {
  const std::string statePath = tempPath("re300-state");
  start({"-state", statePath});
  connect();
  ASSERT_FALSE(heater(true, true));
  gen::DebugSetFanSpeedRequest fan;
  fan.set_ch(0);
  fan.set_speed(70);
  gen::DebugSetFanSpeedResponse fr;
  ASSERT_FALSE(call(re300::PIDDebugSetFanSpeed, fan, fr));
  // The state file is written on stopping, so this has to come before it is read.
  ASSERT_FALSE(sim->stop());

  const auto lines = readLines(statePath);
  ASSERT_EQ(lines.size(), 1u);
  auto s = parseJSON(lines[0]);
  const auto& relays = s.fields().at("relays").list_value();
  ASSERT_EQ(relays.values_size(), 2);
  EXPECT_EQ(relays.values(0).struct_value().fields().at("name").string_value(), "HEATER");
  EXPECT_EQ(relays.values(0).struct_value().fields().at("control").string_value(), "manual");
  EXPECT_TRUE(relays.values(0).struct_value().fields().at("closed").bool_value());
  // No request touched the second relay, so it must still be under automatic control.
  EXPECT_EQ(relays.values(1).struct_value().fields().at("control").string_value(), "automatic");
  const auto& channels = s.fields().at("fan_channels").list_value();
  EXPECT_EQ(channels.values(0).struct_value().fields().at("debug_speed").number_value(), 70);
  const auto& fans = s.fields().at("fans").list_value();
  // Only channel 0 was set, yet the fan at index 1 is expected under debug control too.
  EXPECT_EQ(fans.values(1).struct_value().fields().at("control").string_value(), "debug");
  EXPECT_EQ(s.fields().at("requests").number_value(), 2);
}

// The program itself: device path on the first line, link made and removed,
// state written on SIGTERM.
TEST(SimulatorProgramTest, ServesUntilTerminated) {
  const testsupport::TempDir dir("re300-sim-prog.");
  const std::string linkPath = (dir.path() / "card").string();
  const std::string statePath = (dir.path() / "state.json").string();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string program = std::string(ENVOBENCH_BINARY_DIR) + "/re300-sim";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(program.c_str(), program.c_str(), "-link", linkPath.c_str(), "-state", statePath.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // Read one byte at a time up to the newline. The parent has closed its copy of the write end, so
  // if the program dies early the read ends instead of waiting forever.
  std::string first;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') first += c;
  ::close(out[0]);
  // Searching backwards from position 0 can only match at the start, so this tests for the prefix.
  EXPECT_EQ(first.rfind("/dev/pts/", 0), 0u) << first;
  // Checked as soon as the path is printed, so the program must have made the link before
  // printing.
  EXPECT_EQ(fs::read_symlink(linkPath).string(), first);

  {
    // The block closes the client before the program is told to stop, and opening through the link
    // shows that it leads to a working device.
    auto t = PtyTransport::open(linkPath);
    ASSERT_TRUE(t) << t.error().text();
    re300::Conn c2(*t, 0, base::discardLogger());
    gen::GetControlCardStatusResponse st;
    auto [ctx, cancel] = base::withTimeout(base::Context::background(), 5s);
    EXPECT_FALSE(c2.roundTrip(ctx, re300::PIDGetControlCardStatus, gen::GetControlCardStatusRequest(), st));
    cancel();
  }

  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  // True only if the program ended by itself: dying from an unhandled SIGTERM would fail here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath)));
  const auto lines = readLines(statePath);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(parseJSON(lines[0]).fields().at("requests").number_value(), 1);
}

TEST(SimulatorProgramTest, HelpListsTheFlags) {
  const std::string cmd = std::string(ENVOBENCH_BINARY_DIR) + "/re300-sim -h";
  // Only standard output is captured, so the help text must go there.
  std::FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  // Gives the command's wait status, which is 0 only when it exited with code 0; asking for help
  // must not count as an error.
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_NE(text.find("-vanish-after N"), std::string::npos) << text;
  EXPECT_NE(text.find("-reject RULE"), std::string::npos);
}

}  // namespace
}  // namespace re300sim
