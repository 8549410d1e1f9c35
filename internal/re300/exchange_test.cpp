#include "internal/re300/exchange.h"

#include <gmock/gmock.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/re300/reach.h"
#include "internal/re300/frame.h"
#include "testing/frames.h"
#include "testing/scripted_transport.h"
#include "internal/re300/message_codec.h"

namespace re300 {

// Declared in re300 and outside the unnamed namespace, since the friend declaration in Conn names
// re300::ConnTestPeer and a type of that name elsewhere would get no access.
struct ConnTestPeer {
  static void setCounter(Conn& c, std::uint32_t counter) { c.reqID_ = counter; }
};

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::Bytes;
using testsupport::frameOf;
using testsupport::requestEnvelope;
using testsupport::responseFrame;
using testsupport::ScriptedTransport;
using testsupport::Wrapper;

constexpr std::int32_t statusPID = 67;
// The answer to a command has its PID plus one, here 67 + 1.
constexpr std::int32_t statusRespPID = 68;

// The envelope carries its payload as plain bytes, so a StringValue can stand for any request or
// response message.
google::protobuf::StringValue text(const std::string& s) {
  google::protobuf::StringValue v;
  v.set_value(s);
  return v;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The frame of a response envelope with its fields set by hand.
Bytes envelopeFrame(std::optional<std::int32_t> cmd, std::optional<std::int32_t> reqid,
                    std::optional<std::string> payload, std::optional<std::int32_t> status = std::nullopt) {
  // An absent argument leaves the field out of the encoding, which differs from setting it to an
  // empty string or 0; several tests depend on that difference.
  Wrapper env;
  if (cmd) env.set_cmd(*cmd);
  if (reqid) env.set_reqid(*reqid);
  if (status) env.set_status(*status);
  if (payload) env.set_payload(*payload);
  std::string bytes = env.SerializePartialAsString();  // also without the required cmd
  auto frame = Encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return frame ? *frame : Bytes{};
}

std::string serialized(const google::protobuf::MessageLite& m) { return m.SerializeAsString(); }

// The value of the first attribute with this key, or nullopt if the record has none, so a missing
// attribute does not compare equal to an empty one.
std::optional<std::string> attr(const base::Record& r, const std::string& key) {
  for (const base::Attr& a : r.attrs) {
    if (a.key == key) return a.value;
  }
  return std::nullopt;
}

// GoogleTest builds a new fixture for each test, so the connection starts with its counter at 0,
// and neither queued reads nor log records pass from one test to another.
class ExchangeTest : public ::testing::Test {
 protected:
  // A context that ends after d; the cancel function is kept so the context
  // lives for the whole test.
  base::Context timeout(base::Duration d) {
    auto [ctx, cancel] = base::withTimeout(base::Context::background(), d);
    cancels_.push_back(cancel);
    return ctx;
  }

  // A status request exchange expecting a StringValue response.
  base::Error exchange(const base::Context& ctx, google::protobuf::StringValue& resp,
                       std::int32_t pid = statusPID) {
    // An Empty message serializes to zero bytes, so the request envelope has a payload field of
    // length 0.
    return c.roundTrip(ctx, pid, google::protobuf::Empty(), resp);
  }
  // The two seconds are a limit for the failing case: an answer that is not recognised ends the
  // test with a deadline error instead of hanging it.
  base::Error exchange(google::protobuf::StringValue& resp) { return exchange(timeout(2s), resp); }

  std::vector<base::Record> records(base::Level level) const {
    std::vector<base::Record> out;
    for (const base::Record& r : logs->records()) {
      if (r.level == level) out.push_back(r);
    }
    return out;
  }

  std::shared_ptr<ScriptedTransport> t = std::make_shared<ScriptedTransport>();
  std::shared_ptr<base::CaptureHandler> logs = std::make_shared<base::CaptureHandler>();
  // Must come after the transport and the log handler, because members are initialized in the
  // order of declaration and this one uses both.
  Conn c{t, 0, base::Logger(logs)};

 private:
  std::vector<base::CancelFunc> cancels_;
};

TEST_F(ExchangeTest, StatusRequestFrameAndResponse) {
  t->queueRead(responseFrame(statusRespPID, 1, text("card status")));
  // Filled beforehand to show that the answer replaces the old contents.
  google::protobuf::StringValue resp = text("previous contents");
  ASSERT_FALSE(exchange(resp));
  EXPECT_EQ(resp.value(), "card status");
  ASSERT_EQ(t->writes().size(), 1u);
  // After D5 03 comes the length 00 0A, ten bytes of envelope: 08 43 is cmd 67, 18 01 the
  // identifier 1, 22 00 the empty payload, 28 01 has_response and 30 00 the address 0. The last
  // two bytes are the sum of those ten, 0x00DF. The empty payload and the zero address are sent
  // although they hold default values, because they were set explicitly.
  EXPECT_EQ(t->writes()[0], (Bytes{0xD5, 0x03, 0x00, 0x0A, 0x08, 0x43, 0x18, 0x01, 0x22, 0x00, 0x28, 0x01,
                                   0x30, 0x00, 0x00, 0xDF}));
  EXPECT_TRUE(logs->records().empty());
}

TEST_F(ExchangeTest, RequestEnvelopeFields) {
  // A second connection on the same transport, with a counter of its own, so its first request has
  // identifier 1 as well.
  Conn addressed(t, 7, base::Logger(logs));
  t->setResponder(testsupport::cardResponder([](std::int32_t, std::string_view) { return serialized(text("ok")); }));
  google::protobuf::StringValue resp;
  ASSERT_FALSE(addressed.roundTrip(timeout(2s), 21, text("hello"), resp));
  const Wrapper req = requestEnvelope(t->writes().at(0));
  EXPECT_EQ(req.cmd(), 21);
  EXPECT_EQ(req.reqid(), 1);
  EXPECT_EQ(req.payload(), serialized(text("hello")));
  // Presence and value are checked separately, as a field that was left out would read as its
  // default.
  EXPECT_TRUE(req.has_has_response());
  EXPECT_TRUE(req.has_response());
  EXPECT_EQ(req.address(), 7);
  EXPECT_TRUE(req.has_address());
  EXPECT_FALSE(req.has_status());
}

// Each byte triggers another decode of a frame that is still incomplete. That state must keep what
// has been received and log nothing as an error.
TEST_F(ExchangeTest, ResponseSplitIntoOneByteReads) {
  t->queueOneByOne(responseFrame(statusRespPID, 1, text("trickled")));
  google::protobuf::StringValue resp;
  ASSERT_FALSE(exchange(resp));
  EXPECT_EQ(resp.value(), "trickled");
}

TEST_F(ExchangeTest, NoiseBadFrameAndResponseInOneRead) {
  // The data bytes 0x70 and 0x6F add up to 0xDF, while the frame ends in 0x0001.
  const Bytes badChecksum{0xD5, 0x03, 0x00, 0x02, 0x70, 0x6F, 0x00, 0x01};
  // The noise holds a D5 that is not followed by 03 and so starts no frame. It is passed over
  // silently: the one warning expected below belongs to the bad checksum. The good frame must be
  // found in bytes already buffered, without another read.
  t->queueRead(cat({{0x00, 0x42, 0xD5, 0x99}, badChecksum, responseFrame(statusRespPID, 1, text("ok"))}));
  google::protobuf::StringValue resp;
  ASSERT_FALSE(exchange(resp));
  EXPECT_EQ(resp.value(), "ok");
  auto warnings = records(base::Level::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "re300: discarding bad frame");
  EXPECT_EQ(attr(warnings[0], "err"), "re300: checksum mismatch (frame says 0x0001, data sums to 0x00df)");
}

TEST_F(ExchangeTest, ImplausibleLengthIsABadFrame) {
  // The header announces 0xFFFF, or 65535, bytes. It has to be rejected from the header itself;
  // waiting for that much data would let the real answer behind it go unused until the deadline.
  t->queueRead(cat({{0xD5, 0x03, 0xFF, 0xFF}, responseFrame(statusRespPID, 1, text("ok"))}));
  google::protobuf::StringValue resp;
  ASSERT_FALSE(exchange(resp));
  auto warnings = records(base::Level::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(attr(warnings[0], "err"), "re300: implausible payload length 65535 (max 4096)");
}

TEST_F(ExchangeTest, EchoIsIgnoredUntilDeadline) {
  // The request's own PID and identifier come back, as on a line that echoes. The identifier
  // matches, so the PID alone, 67 against 68, tells the echo from an answer.
  t->queueRead(envelopeFrame(statusPID, 1, ""));
  google::protobuf::StringValue resp;
  base::Error err = exchange(timeout(30ms), resp);
  EXPECT_EQ(err.text(), "awaiting PID 68: context deadline exceeded");
  EXPECT_TRUE(base::errorIs(err, base::ErrDeadlineExceeded));
  auto debug = records(base::Level::debug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].message, "re300: ignoring unrelated frame");
  EXPECT_EQ(attr(debug[0], "got_pid"), "67");
  EXPECT_EQ(attr(debug[0], "want_pid"), "68");
  EXPECT_EQ(attr(debug[0], "got_reqid"), "1");
  EXPECT_EQ(attr(debug[0], "want_reqid"), "1");
}

TEST_F(ExchangeTest, StaleResponseSkipped) {
  // The reverse of an echo: the PID is right and the identifier is not. Both frames arrive in one
  // read, and the second must survive the skipping of the first.
  t->queueRead(cat({responseFrame(statusRespPID, 32767, text("stale")), responseFrame(statusRespPID, 1, text("fresh"))}));
  google::protobuf::StringValue resp;
  ASSERT_FALSE(exchange(resp));
  EXPECT_EQ(resp.value(), "fresh");
  auto debug = records(base::Level::debug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(attr(debug[0], "got_reqid"), "32767");
  EXPECT_EQ(attr(debug[0], "want_reqid"), "1");
  EXPECT_TRUE(records(base::Level::warning).empty());
}

// Matching looks at cmd and reqid alone. A negative status does not make the exchange fail, and it
// is not passed on to the caller either.
TEST_F(ExchangeTest, StatusAndOtherResponseFieldsNotExamined) {
  Wrapper env;
  env.set_cmd(statusRespPID);
  env.set_reqid(1);
  env.set_status(-3);
  env.set_has_response(false);
  env.set_address(99);
  env.set_payload(serialized(text("ok")));
  t->queueRead(frameOf(env));
  google::protobuf::StringValue resp;
  ASSERT_FALSE(exchange(resp));
  EXPECT_EQ(resp.value(), "ok");
}

TEST_F(ExchangeTest, EnvelopeWithoutCmdIsUndecodable) {
  // The frame is valid but the envelope lacks its required cmd, so decoding fails before any
  // comparison of identifiers.
  const Bytes noCmd = envelopeFrame(std::nullopt, 1, "xyz");
  t->queueRead(cat({noCmd, responseFrame(statusRespPID, 1, text("ok"))}));
  google::protobuf::StringValue resp;
  ASSERT_FALSE(exchange(resp));
  EXPECT_EQ(resp.value(), "ok");
  auto warnings = records(base::Level::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "re300: undecodable wrapper, ignoring");
  EXPECT_THAT(attr(warnings[0], "err").value_or(""), HasSubstr("cmd"));
  // The size logged is that of the envelope, so the bytes the frame adds around it are taken off.
  EXPECT_EQ(attr(warnings[0], "bytes"), std::to_string(noCmd.size() - overhead));
}

TEST_F(ExchangeTest, GarbagePayloadIsUndecodable) {
  // Each 0xFF has its continuation bit set, so the first tag of the envelope does not end within
  // the three bytes.
  t->queueRead(cat({*Encode(Bytes{0xFF, 0xFF, 0xFF}), responseFrame(statusRespPID, 1, text("ok"))}));
  google::protobuf::StringValue resp;
  ASSERT_FALSE(exchange(resp));
  auto warnings = records(base::Level::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "re300: undecodable wrapper, ignoring");
  EXPECT_EQ(attr(warnings[0], "bytes"), "3");
}

// A response envelope whose payload is empty or missing carries the empty
// response message.
TEST_F(ExchangeTest, EmptyOrMissingPayloadParsesAsEmptyMessage) {
  const std::vector<std::optional<std::string>> payloads = {"", std::nullopt};
  for (const std::optional<std::string>& payload : payloads) {
    SCOPED_TRACE(payload ? "empty payload" : "no payload field");
    // The identifier is copied from the request because both rounds use the same connection: the
    // first sends 1, the second 2.
    t->setResponder([&](ScriptedTransport& tr, std::span<const std::uint8_t> written) {
      tr.queueRead(envelopeFrame(statusRespPID, requestEnvelope(written).reqid(), payload));
    });
    google::protobuf::StringValue resp = text("previous");
    ASSERT_FALSE(exchange(resp));
    // An empty encoding still resets the message, so the earlier text must be gone.
    EXPECT_EQ(resp.value(), "");
  }
}

// Request identifiers run 1, 2, ..., 32767, 0, 1, ...; a response without a
// reqid field counts as reqid 0 and so matches only the 32768th exchange.
TEST_F(ExchangeTest, RequestIdentifiersAndUnsetReqid) {
  std::vector<std::int32_t> sent;
  bool omitReqid = false;
  t->setResponder([&](ScriptedTransport& tr, std::span<const std::uint8_t> written) {
    const Wrapper req = requestEnvelope(written);
    sent.push_back(req.reqid());
    if (omitReqid) {
      tr.queueRead(envelopeFrame(req.cmd() + 1, std::nullopt, serialized(text("no reqid"))));
    } else {
      tr.queueRead(responseFrame(req.cmd() + 1, req.reqid(), text("ok")));
    }
  });
  google::protobuf::StringValue resp;
  // One context serves the whole run of answered exchanges, so the 60 seconds limit all of them
  // together.
  const auto ctx = timeout(60s);
  // Uses up identifiers 1 to 32766, which leaves 32767 for the next exchange.
  for (int i = 1; i < 32767; ++i) ASSERT_FALSE(exchange(ctx, resp)) << "exchange " << i;

  omitReqid = true;
  // The answer without a reqid reads as 0 and is skipped for 32767. The next counter value, 32768,
  // has its low 15 bits clear, so the same kind of answer then matches; one exchange later the
  // identifier is 1 and it fails again.
  EXPECT_EQ(exchange(timeout(20ms), resp).text(), "awaiting PID 68: context deadline exceeded");  // reqid 32767
  ASSERT_FALSE(exchange(timeout(2s), resp));                                                   // reqid 0
  EXPECT_EQ(resp.value(), "no reqid");
  EXPECT_TRUE(exchange(timeout(20ms), resp));  // reqid 1 again

  // 32766 answered exchanges and the three after them.
  ASSERT_EQ(sent.size(), 32769u);
  EXPECT_EQ(sent[0], 1);
  EXPECT_EQ(sent[1], 2);
  EXPECT_EQ(sent[32766], 32767);
  EXPECT_EQ(sent[32767], 0);
  EXPECT_EQ(sent[32768], 1);
}

// The 32-bit counter wraps like an unsigned number but never yields 0 itself:
// after 4294967295 it goes on at 1. Only its low 15 bits travel.
TEST_F(ExchangeTest, RequestCounterWrap) {
  struct Case {
    const char* name;
    std::uint32_t counter;  // before the first exchange
    std::vector<std::int32_t> want;
  };
  // The counter is raised before it is masked. From 0x7FFE it goes to 0x7FFF, 0x8000 and 0x8001,
  // sent as 32767, 0 and 1. From 0xFFFFFFFE it goes to 0xFFFFFFFF, sent as 32767, then past 0 to 1
  // and 2. From 0x12348000 the next values are 0x12348001 and 0x12348002, sent as 1 and 2.
  const std::vector<Case> cases = {
      {"15-bit wrap", 0x7FFE, {32767, 0, 1}},
      {"32-bit wrap skips counter 0", 0xFFFFFFFE, {32767, 1, 2}},
      {"high bits dropped", 0x12348000, {1, 2}},
  };
  t->setResponder([](ScriptedTransport& tr, std::span<const std::uint8_t> written) {
    const Wrapper req = requestEnvelope(written);
    tr.queueRead(responseFrame(req.cmd() + 1, req.reqid(), text("ok")));
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conn fresh(t, 0, base::Logger(logs));
    ConnTestPeer::setCounter(fresh, c.counter);
    // All cases share one transport, whose list of writes keeps growing, so each case looks just
    // at those added after this point.
    const std::size_t before = t->writes().size();
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      google::protobuf::StringValue resp;
      ASSERT_FALSE(fresh.roundTrip(timeout(2s), statusPID, google::protobuf::Empty(), resp)) << i;
    }
    std::vector<std::int32_t> sent;
    const auto writes = t->writes();
    for (std::size_t i = before; i < writes.size(); ++i) {
      sent.push_back(requestEnvelope(writes[i]).reqid());
    }
    EXPECT_EQ(sent, c.want);
  }
}

// The transport's tap hears of an answer that never came, with the
// exchange's deadline in wall time; an answered exchange tells it nothing.
TEST_F(ExchangeTest, AMissedAnswerIsToldToTheTap) {
  // Ignores the traffic and keeps each error with the latest deadline, so the test can count the
  // calls as well as look at what they carried.
  struct Missed final : WireTap {
    void written(std::span<const std::uint8_t>) override {}
    void read(std::span<const std::uint8_t>) override {}
    void answerMissed(const base::Error& err, std::optional<std::chrono::system_clock::time_point> at) override {
      errors.push_back(err);
      deadline = at;
    }
    std::vector<base::Error> errors;
    std::optional<std::chrono::system_clock::time_point> deadline;
  };
  auto tap = std::make_shared<Missed>();
  t->setTap(tap);
  google::protobuf::StringValue resp;
  t->queueRead(responseFrame(statusRespPID, 1, text("ok")));
  ASSERT_FALSE(exchange(resp));
  EXPECT_TRUE(tap->errors.empty());

  const auto before = std::chrono::system_clock::now();
  // Nothing is queued for this exchange, so it runs into its 30 ms deadline.
  ASSERT_TRUE(exchange(timeout(30ms), resp));
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(tap->errors.size(), 1u);
  EXPECT_TRUE(base::errorIs(tap->errors[0], base::ErrDeadlineExceeded));
  ASSERT_TRUE(tap->deadline.has_value());
  // The deadline lies 30 ms after the start, give or take the clocks' reading.
  EXPECT_GE(*tap->deadline, before + 20ms);
  EXPECT_LE(*tap->deadline, after + 10ms);

  // A failed read counts as a missed answer too, long before the deadline. The tap gets the error
  // as readFrame returned it, without the "awaiting PID 68" that the caller sees.
  t->queueError(base::newError("input/output error"));
  ASSERT_TRUE(exchange(resp));
  ASSERT_EQ(tap->errors.size(), 2u);
  EXPECT_EQ(tap->errors[1].text(), "read: input/output error");
}

// With an empty script the reads bring neither bytes nor an error. Such a read is no failure; the
// loop goes on until the context ends.
TEST_F(ExchangeTest, ZeroByteReadsEndAtDeadline) {
  google::protobuf::StringValue resp;
  base::Error err = exchange(timeout(30ms), resp);
  EXPECT_EQ(err.text(), "awaiting PID 68: context deadline exceeded");
  EXPECT_TRUE(base::errorIs(err, base::ErrDeadlineExceeded));
  EXPECT_GE(t->readCalls(), 1u);
}

TEST_F(ExchangeTest, ShortWriteReleasesLock) {
  t->shortenNextWrite(5);
  google::protobuf::StringValue resp;
  base::Error err = exchange(resp);
  // The frame has 16 bytes, the ones spelled out in StatusRequestFrameAndResponse. As the request
  // did not go out whole, no answer is awaited and no read is made.
  EXPECT_EQ(err.text(), "write PID 67: wrote 5 of 16 bytes: short write");
  EXPECT_TRUE(base::errorIs(err, ErrShortWrite));
  EXPECT_EQ(ErrShortWrite.text(), "short write");
  EXPECT_EQ(t->readCalls(), 0u);

  // The next exchange, from another thread, runs normally.
  t->queueRead(responseFrame(statusRespPID, 2, text("after")));
  base::Error second;
  // If the lock were still held, this thread would block and the join would not return.
  std::thread other([&] { second = exchange(resp); });
  other.join();
  EXPECT_FALSE(second) << second.text();
  EXPECT_EQ(resp.value(), "after");
}

TEST_F(ExchangeTest, WriteErrorWrapped) {
  const base::Error closed = base::newError("serial port closed");
  t->failNextWrite(closed);
  google::protobuf::StringValue resp;
  base::Error err = exchange(resp);
  EXPECT_EQ(err.text(), "write PID 67: serial port closed");
  // The cause must stay reachable through the added text, so that callers can test for it.
  EXPECT_TRUE(base::errorIs(err, closed));
  EXPECT_EQ(t->readCalls(), 0u);
}

TEST_F(ExchangeTest, ResponseArrivingAfterDeadlineIsNotTaken) {
  // The read takes 80 ms and is not interrupted by the 20 ms deadline. It does bring a complete,
  // matching answer, but the context is checked before the new bytes are decoded, so the response
  // stays untouched.
  t->queueRead(responseFrame(statusRespPID, 1, text("late")), 80ms);
  google::protobuf::StringValue resp;
  base::Error err = exchange(timeout(20ms), resp);
  EXPECT_EQ(err.text(), "awaiting PID 68: context deadline exceeded");
  EXPECT_EQ(resp.value(), "");
}

// The context is first looked at when the answer is awaited, after the write. The request
// therefore goes out even under a cancelled context, while the answer that is ready is not read.
TEST_F(ExchangeTest, AlreadyExpiredContextStillWrites) {
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  cancel();
  t->queueRead(responseFrame(statusRespPID, 1, text("ready")));
  google::protobuf::StringValue resp;
  base::Error err = exchange(ctx, resp);
  EXPECT_EQ(err.text(), "awaiting PID 68: context canceled");
  EXPECT_TRUE(base::errorIs(err, base::ErrCanceled));
  EXPECT_EQ(t->writes().size(), 1u);
  EXPECT_EQ(t->readCalls(), 0u);
}

// End of file reads as itself; a transport's mark that the link was lost
// under the read stays on it, so the request may have been heard.
TEST_F(ExchangeTest, EndOfStream) {
  const struct {
    base::Error eof;
    Reach reach;
  } rows[] = {
      {base::ErrEOF, Reach::unanswered},
      {base::wrap(base::ErrEOF, "serial"), Reach::unanswered},
      {linkLost(base::ErrEOF), Reach::linkLost},
  };
  for (const auto& r : rows) {
    t->queueError(r.eof);
    google::protobuf::StringValue resp;
    base::Error err = exchange(resp);
    EXPECT_EQ(err.text(), "awaiting PID 68: EOF");
    EXPECT_TRUE(base::errorIs(err, base::ErrEOF));
    EXPECT_EQ(reachOf(err), r.reach);
  }
}

TEST_F(ExchangeTest, ReadErrorWrapped) {
  const base::Error failed = base::newError("input/output error");
  t->queueError(failed);
  google::protobuf::StringValue resp;
  base::Error err = exchange(resp);
  // Unlike end of stream, other read errors keep their text and gain the "read: " prefix.
  EXPECT_EQ(err.text(), "awaiting PID 68: read: input/output error");
  EXPECT_TRUE(base::errorIs(err, failed));
}

TEST_F(ExchangeTest, BytesReturnedWithErrorAreUsed) {
  // One step delivers a whole answer together with an error. The bytes are decoded first and
  // complete the exchange, so the error does not surface.
  t->queueStep({responseFrame(statusRespPID, 1, text("kept")), base::newError("transient"), 0ms});
  google::protobuf::StringValue resp;
  ASSERT_FALSE(exchange(resp));
  EXPECT_EQ(resp.value(), "kept");
}

TEST_F(ExchangeTest, MatchingResponseThatDoesNotParse) {
  t->queueRead(envelopeFrame(statusRespPID, 1, ""));
  // An envelope type serves as the response here merely because it has a required field, which
  // gives a payload that matches but cannot be parsed. The exchange must end with the parse error,
  // not skip the frame and wait.
  Wrapper resp;  // has a required field the empty payload lacks
  base::Error err = c.roundTrip(timeout(2s), statusPID, google::protobuf::Empty(), resp);
  EXPECT_THAT(err.text(), StartsWith("unmarshal PID 68 payload: "));
  EXPECT_THAT(err.text(), HasSubstr("cmd"));
}

TEST_F(ExchangeTest, UnserializableRequestWritesNothingAndKeepsCounter) {
  google::protobuf::StringValue resp;
  // An envelope without its required cmd serves as a request that cannot be serialized.
  base::Error err = c.roundTrip(timeout(2s), statusPID, Wrapper(), resp);
  EXPECT_THAT(err.text(), StartsWith("marshal request for PID 67: "));
  EXPECT_THAT(err.text(), HasSubstr("cmd"));
  EXPECT_TRUE(t->writes().empty());

  t->queueRead(responseFrame(statusRespPID, 1, text("first id")));
  ASSERT_FALSE(exchange(resp));
  // The identifier is still 1, since the request is serialized before the counter is advanced.
  EXPECT_EQ(requestEnvelope(t->writes().at(0)).reqid(), 1);
}

TEST_F(ExchangeTest, OversizedEnvelopeWritesNothing) {
  google::protobuf::StringValue resp;
  // The text alone, at 4100 characters, exceeds the 4096 bytes a frame may carry, and the envelope
  // adds more. The frame encoder refuses it, so nothing reaches the transport.
  base::Error err = c.roundTrip(timeout(2s), statusPID, text(std::string(4100, 'x')), resp);
  EXPECT_THAT(err.text(), StartsWith("frame PID 67: re300: implausible payload length "));
  EXPECT_THAT(err.text(), HasSubstr("(max 4096)"));
  // The length error keeps its type under the added text and can be fetched with its number; the
  // exact size is left open because it includes the envelope's own fields.
  ASSERT_NE(base::errorAs<LengthError>(err), nullptr);
  EXPECT_GT(base::errorAs<LengthError>(err)->Len, 4096);
  EXPECT_TRUE(t->writes().empty());
}

// Bytes left from an earlier exchange are dropped when the next one starts:
// the start of a frame left behind must not combine with newly read bytes.
TEST_F(ExchangeTest, LeftoverBytesDroppedAtNextExchange) {
  // The leftover carries identifier 2, the one the next exchange will use. If its first 5 bytes
  // were kept, the tail would complete it into a valid, matching frame and "stale" would be
  // returned.
  const Bytes stale = responseFrame(statusRespPID, 2, text("stale"));
  const Bytes staleHead(stale.begin(), stale.begin() + 5);
  const Bytes staleTail(stale.begin() + 5, stale.end());
  t->queueRead(cat({responseFrame(statusRespPID, 1, text("one")), staleHead}));
  google::protobuf::StringValue resp;
  ASSERT_FALSE(exchange(resp));
  EXPECT_EQ(resp.value(), "one");

  t->queueRead(cat({staleTail, responseFrame(statusRespPID, 2, text("fresh"))}));
  ASSERT_FALSE(exchange(resp));
  EXPECT_EQ(resp.value(), "fresh");
}

TEST_F(ExchangeTest, ResponseAfterLongNoise) {
  Bytes noise(200000);
  // Steps of 7 modulo 251 bring up the start byte D5 (213) again and again, but followed by 220,
  // not by 03, so there are many false starts and no frame among them.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
  // Yields D5 D5 03: rejecting the first D5 must not also drop the second, where the real frame
  // begins.
  noise.push_back(0xD5);  // a start byte right before the real frame
  t->queueRead(cat({noise, responseFrame(statusRespPID, 1, text("found"))}));
  google::protobuf::StringValue resp;
  // Reads are limited to 512 bytes, so the noise takes at least 391 of them, all within the two
  // second limit.
  ASSERT_FALSE(exchange(resp));
  EXPECT_EQ(resp.value(), "found");
}

// Two exchanges started at once run one after the other: the second frame is
// written only after the first exchange has received its (slow) response.
TEST_F(ExchangeTest, ConcurrentExchangesDoNotInterleave) {
  t->setResponder([](ScriptedTransport& tr, std::span<const std::uint8_t> written) {
    const Wrapper req = requestEnvelope(written);
    tr.queueRead(responseFrame(req.cmd() + 1, req.reqid(), text("answer to " + std::to_string(req.cmd()))), 30ms);
  });
  google::protobuf::StringValue respA, respB;
  base::Error errA, errB;
  // Made before the threads start: the fixture's list of contexts is not
  // for two threads at once.
  const base::Context ctxA = timeout(10s);
  const base::Context ctxB = timeout(10s);
  std::thread a([&] { errA = exchange(ctxA, respA, 67); });
  std::thread b([&] { errB = exchange(ctxB, respB, 21); });
  a.join();
  b.join();
  EXPECT_FALSE(errA) << errA.text();
  EXPECT_FALSE(errB) << errB.text();
  EXPECT_EQ(respA.value(), "answer to 67");
  EXPECT_EQ(respB.value(), "answer to 21");
  EXPECT_EQ(t->events(), "WRWR");
  ASSERT_EQ(t->writes().size(), 2u);
  for (const Bytes& w : t->writes()) EXPECT_NO_THROW(requestEnvelope(w));  // each write one whole frame
}

}  // namespace
}  // namespace re300
