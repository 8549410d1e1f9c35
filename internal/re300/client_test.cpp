/*
 * Tests the client against an in-memory card that decodes what is written and queues scripted
 * answers. A test usually builds a Bench, gives its FakeCard an answer for each request identifier
 * it needs, calls an operation, and then checks both the returned record or error and the requests
 * the card recorded. An identifier without an answer leaves the client waiting, which the time
 * limit tests use. Answers must be set before the call that needs them, because the card looks
 * them up during the write. The card's state is guarded by a mutex, since some tests call the
 * client from several threads.
 */
#include "internal/re300/client.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/re300/frame.h"
#include "testing/frames.h"
#include "testing/scripted_transport.h"
#include "internal/re300/message_codec.h"
#include "internal/re300/command_ids.h"
#include "proto/re300/re300.pb.h"

namespace re300 {
namespace {

namespace gen = com::protobuf::gen;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::Bytes;
using testsupport::ScriptedTransport;

// The loop variable is unsigned so that a byte above 0x7f cannot become a negative index into
// digits. The bytes 08 43 give "0843".
std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// A message that cannot be encoded marks the test as failed but does not stop it; the caller then
// gets an empty string. The error text is read only on failure, because gtest evaluates the
// streamed part only then.
std::string serialize(const google::protobuf::MessageLite& m) {
  auto bytes = marshal(m);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().text();
  return bytes.value_or("");
}

// An in-memory RE300 card on a scripted transport. Every written frame is
// decoded with the real frame decoder and its envelope parsed; when an answer
// is set for the request's PID, the card queues a frame with the response
// envelope (PID + 1, same request identifier) for the next reads. Without an
// answer the card stays silent.
class FakeCard {
 public:
  // One decoded request and the time the card took it in, which is before its answer is queued.
  struct Seen {
    gen::Mc30UserProWrapper envelope;
    std::chrono::system_clock::time_point at;
  };

  // The callback keeps a plain pointer to this card, while the transport is shared with the
  // client. The card must therefore outlive the last write made through the client.
  FakeCard() : transport(std::make_shared<ScriptedTransport>()) {
    transport->setResponder(
        [this](ScriptedTransport& t, std::span<const std::uint8_t> frame) { onWrite(t, frame); });
  }

  // Answers every request with pid by resp, after delay.
  void answer(std::int32_t pid, const google::protobuf::MessageLite& resp,
              base::Duration delay = base::Duration(0)) {
    answerRaw(pid, serialize(resp), delay);
  }
  // Sends the payload bytes unchecked, so a test can also answer with an incomplete message. A
  // second answer for the same pid replaces the first, and an answer stays in place for repeated
  // requests.
  void answerRaw(std::int32_t pid, std::string payload, base::Duration delay = base::Duration(0)) {
    std::lock_guard lock(mu_);
    answers_[pid] = Answer{std::move(payload), delay};
  }

  // Returns a copy taken under the lock, so a test can walk through it while other threads are
  // still sending.
  std::vector<Seen> requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

  std::shared_ptr<ScriptedTransport> transport;

 private:
  struct Answer {
    std::string payload;
    base::Duration delay;
  };

  // Runs inside the client's write. A failed ASSERT leaves only this function, not the test: the
  // failure is recorded, no reply is queued and the client sees a silent card.
  void onWrite(ScriptedTransport& t, std::span<const std::uint8_t> frame) {
    DecodeResult d = Decode(frame);
    ASSERT_FALSE(d.err) << d.err.text();
    ASSERT_EQ(d.discard, frame.size()) << "a write must hold exactly one frame";
    Seen seen{{}, std::chrono::system_clock::now()};
    std::string payload(d.payload.begin(), d.payload.end());
    ASSERT_FALSE(unmarshal(payload, seen.envelope));

    // The answer is copied out under the lock and used after it is released, so queueing the reply
    // does not hold up answer or requests on another thread.
    std::optional<Answer> answer;
    {
      std::lock_guard lock(mu_);
      seen_.push_back(seen);
      // Looked up with find, so a request nobody scripted does not add an empty answer to the map.
      if (auto it = answers_.find(seen.envelope.cmd()); it != answers_.end()) answer = it->second;
    }
    if (!answer) return;
    gen::Mc30UserProWrapper reply;
    // A request 67 with request identifier 3 is answered by 68 with request identifier 3; the
    // client matches a response by both.
    reply.set_cmd(seen.envelope.cmd() + 1);
    reply.set_reqid(seen.envelope.reqid());
    reply.set_payload(answer->payload);
    t.queueRead(testsupport::frameOf(reply), answer->delay);
  }

  mutable std::mutex mu_;
  std::map<std::int32_t, Answer> answers_;
  std::vector<Seen> seen_;
};

// A fresh client over a fresh card, with the logger captured.
struct Bench {
  explicit Bench(Options opts = {}) {
    // Members are initialised before the constructor body runs, so logs and card are ready here. A
    // logger given by the test is kept, and logs then stays empty.
    if (!opts.Logger) opts.Logger = base::Logger(logs);
    cl = New(card.transport, std::move(opts));
    // Points into the object cl owns and lives no longer than it. Tests need it for Smoke, which
    // none of the three interfaces offers.
    impl = dynamic_cast<CardClient*>(cl.get());
  }

  // Makes the card accept every operation of the client.
  void acceptAll() {
    card.answer(PIDGetControlCardStatus, gen::GetControlCardStatusResponse());
    card.answer(PIDGetSystemConfig, gen::GetSystemConfigResponse());
    card.answer(PIDGetUserParameter, gen::GetUserParameterResponse());
    gen::GetPowerSupplyResponse power;
    power.set_result(true);
    card.answer(PIDGetPowerSupply, power);
    card.answer(PIDGetSlaveShare, gen::GetSlaveShareResponse());
    // The relay responses need an explicit result, because one without it fails to decode. The fan
    // response below can stay empty, since an absent result there reads as accepted.
    gen::SetPowerRelayDriveStatusResponse powerRelay;
    powerRelay.set_result(true);
    card.answer(PIDSetPowerRelayDriveStatus, powerRelay);
    gen::SetHeaterRelayDriveStatusResponse heaterRelay;
    heaterRelay.set_result(true);
    card.answer(PIDSetHeaterRelayDriveStatus, heaterRelay);
    card.answer(PIDDebugSetFanSpeed, gen::DebugSetFanSpeedResponse());
  }

  std::shared_ptr<base::CaptureHandler> logs = std::make_shared<base::CaptureHandler>();
  FakeCard card;
  // Declared after card so that it is destroyed first: the client is gone before the card its
  // writes call back into.
  std::shared_ptr<Client> cl;
  CardClient* impl = nullptr;
  const base::Context bg = base::Context::background();
};

// --- construction ---

// The three interfaces are one client over one exchange: requests made through
// any of them share one request counter on one transport.
TEST(ClientNewTest, OffersAllThreeInterfacesOverOneExchange) {
  Bench b;
  b.acceptAll();
  BenchController* bench = b.cl->asBenchController();
  ReadOnlyDiagnosticCaller* diag = b.cl->asDiagnosticCaller();
  ASSERT_NE(bench, nullptr);
  ASSERT_NE(diag, nullptr);
  ASSERT_TRUE(b.cl->Status(b.bg).has_value());
  // An Error tests true when it holds a failure, so ASSERT_FALSE means the command succeeded. A
  // Result is the other way round and is checked with has_value.
  ASSERT_FALSE(bench->SetPowerRelay(b.bg, true, true));
  gen::GetControlCardStatusRequest req;
  gen::GetControlCardStatusResponse resp;
  ASSERT_FALSE(diag->DiagnosticRead(b.bg, PIDGetControlCardStatus, req, resp));
  std::vector<std::int32_t> cmds, reqids;
  for (const auto& seen : b.card.requests()) {
    cmds.push_back(seen.envelope.cmd());
    reqids.push_back(seen.envelope.reqid());
  }
  // Status, the relay command and the diagnostic read, in call order. Separate exchanges behind
  // the interfaces would each start counting at 1 again.
  EXPECT_EQ(cmds, (std::vector<std::int32_t>{67, 69, 67}));
  EXPECT_EQ(reqids, (std::vector<std::int32_t>{1, 2, 3}));
}

// The client does not expose its options, so the values are checked through withDefaults, which
// the constructor applies. New is called only to show that building a client neither uses nor
// closes the transport.
TEST(ClientNewTest, DefaultsAndNoTransportUse) {
  struct Case {
    base::Duration in;
    base::Duration want;
  };
  const Case cases[] = {
      {base::Duration(0), seconds(2)},
      {milliseconds(500), milliseconds(500)},
      {seconds(-1), seconds(-1)},  // only exactly 0 is replaced
      {base::Duration(1), base::Duration(1)},
  };
  for (const Case& c : cases) {
    FakeCard card;
    const Options in{.Address = -3, .Timeout = c.in, .Logger = std::nullopt};
    auto cl = New(card.transport, in);
    const Options got = withDefaults(in);
    EXPECT_EQ(got.Timeout, c.want);
    EXPECT_EQ(got.Address, -3);
    EXPECT_TRUE(got.Logger.has_value());
    EXPECT_TRUE(card.transport->events().empty());
    EXPECT_FALSE(card.transport->closed());
  }
}

// --- requests on the wire ---

TEST(ClientRequestTest, FirstStatusRequestIsTheDocumentedFrame) {
  Bench b;
  b.acceptAll();
  ASSERT_TRUE(b.cl->Status(b.bg).has_value());
  const auto writes = b.card.transport->writes();
  ASSERT_EQ(writes.size(), 1u);
  // The whole frame is compared, so a change in framing, in field order or in which fields are
  // sent when they are 0 shows up here. It holds for a new client with address 0, whose first
  // request identifier is 1.
  EXPECT_EQ(writes[0], (Bytes{0xD5, 0x03, 0x00, 0x0A, 0x08, 0x43, 0x18, 0x01, 0x22, 0x00, 0x28,
                              0x01, 0x30, 0x00, 0x00, 0xDF}));
}

// Checks the envelope and the exact request bytes of the operations. In the fan case 0 100 the
// payload is 08001064: field 1 holds channel 0, and field 2 holds 64 hex, which is 100 percent.
TEST(ClientRequestTest, EachOperationSendsItsRequest) {
  struct Case {
    const char* name;
    std::function<base::Error(CardClient&, const base::Context&)> op;
    std::int32_t pid;
    std::string payload;  // request message bytes, hex
  };
  // Drops the value of a Result and keeps its error, so that readings and commands fit the same op
  // signature.
  auto ok = [](const auto& r) { return r ? base::Error() : r.error(); };
  const Case cases[] = {
      {"Status", [&](CardClient& c, auto& ctx) { return ok(c.Status(ctx)); }, 67, ""},
      {"SystemInfo", [&](CardClient& c, auto& ctx) { return ok(c.SystemInfo(ctx)); }, 47, ""},
      {"UserParameters", [&](CardClient& c, auto& ctx) { return ok(c.UserParameters(ctx)); }, 21,
       "0800"},
      {"PowerSupply", [&](CardClient& c, auto& ctx) { return ok(c.PowerSupply(ctx)); }, 103, ""},
      {"Smoke", [&](CardClient& c, auto& ctx) { return ok(c.Smoke(ctx)); }, 89, "0807"},
      {"SetPowerRelay open manual",
       [](CardClient& c, auto& ctx) { return c.SetPowerRelay(ctx, false, true); }, 69, "08001001"},
      {"SetPowerRelay closed auto",
       [](CardClient& c, auto& ctx) { return c.SetPowerRelay(ctx, true, false); }, 69, "08011000"},
      {"SetHeaterRelay open auto",
       [](CardClient& c, auto& ctx) { return c.SetHeaterRelay(ctx, false, false); }, 71, "08001000"},
      {"SetHeaterRelay closed manual",
       [](CardClient& c, auto& ctx) { return c.SetHeaterRelay(ctx, true, true); }, 71, "08011001"},
      {"SetFanDebugSpeed 1 0",
       [](CardClient& c, auto& ctx) { return c.SetFanDebugSpeed(ctx, 1, 0); }, 19, "08011000"},
      {"SetFanDebugSpeed 0 100",
       [](CardClient& c, auto& ctx) { return c.SetFanDebugSpeed(ctx, 0, 100); }, 19, "08001064"},
      {"DiagnosticRead 89",
       [](CardClient& c, auto& ctx) {
         // The caller's own address 0 must arrive unchanged although the client's address is 7:
         // DiagnosticRead does not touch the message it is given.
         gen::GetSlaveShareRequest req;
         req.set_address(0);
         gen::GetSlaveShareResponse resp;
         return c.DiagnosticRead(ctx, 89, req, resp);
       },
       89, "0800"},
  };
  for (const Case& c : cases) {
    // A nonzero address makes it visible in the envelope and in the Smoke payload 0807. Each case
    // gets a new bench, so its request identifier is 1 and it is the only request recorded.
    Bench b(Options{.Address = 7});
    b.acceptAll();
    base::Error err = c.op(*b.impl, b.bg);
    EXPECT_FALSE(err) << c.name << ": " << err.text();
    const auto seen = b.card.requests();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    const gen::Mc30UserProWrapper& env = seen[0].envelope;
    EXPECT_EQ(env.cmd(), c.pid) << c.name;
    // The payload must be present in the envelope even when the request message encodes to no
    // bytes at all, as for Status.
    EXPECT_TRUE(env.has_payload()) << c.name;
    EXPECT_EQ(hex(env.payload()), c.payload) << c.name;
    EXPECT_TRUE(env.has_address()) << c.name;
    EXPECT_EQ(env.address(), 7) << c.name;
    EXPECT_EQ(env.reqid(), 1) << c.name;
  }
}

// The address is 4 here so that a channel taken from it by mistake would show up as 0804 instead
// of 0800.
TEST(ClientRequestTest, UserParametersAlwaysAsksForChannelZero) {
  Bench b(Options{.Address = 4});
  b.acceptAll();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(b.cl->UserParameters(b.bg).has_value());
  const auto seen = b.card.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) EXPECT_EQ(hex(s.envelope.payload()), "0800");
}

// --- responses ---

TEST(ClientResponseTest, StatusConvertsTheResponse) {
  Bench b;
  gen::GetControlCardStatusResponse resp;
  // All three temperatures are flagged invalid by the card, yet 21.5 must come out valid below.
  // The door value is flagged valid and must come out invalid. The flags sent by the card
  // therefore do not settle the result.
  for (float v : {21.5f, 30.0f, -20.0f}) {
    resp.add_temperature_sensor(v);
    resp.add_temperature_valid(false);
  }
  resp.add_door_sensor(1);
  resp.add_door_valid(true);
  resp.add_relay_drive(0);
  resp.add_relay_drive(1);
  resp.add_fan_pwm_drive(40);
  b.card.answer(67, resp);

  auto s = b.cl->Status(b.bg);
  ASSERT_TRUE(s.has_value()) << s.error().text();
  ASSERT_EQ(s->Temperature.size(), 3u);
  EXPECT_TRUE(s->Temperature[0].Valid);
  EXPECT_FALSE(s->Temperature[1].Valid);
  EXPECT_FALSE(s->Temperature[2].Valid);
  ASSERT_EQ(s->Door.size(), 1u);
  EXPECT_EQ(s->Door[0].Value, 1);
  EXPECT_FALSE(s->Door[0].Valid);
  EXPECT_EQ(s->RelayDrive, (std::vector<float>{0, 1}));
  EXPECT_EQ(s->FanPWM, (std::vector<float>{40}));
  EXPECT_TRUE(s->Smoke.empty());
  // Read after the card answered, so never before the request went out.
  const auto seen = b.card.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_GE(s->ReadAt, seen[0].at);
}

TEST(ClientResponseTest, SystemInfoMapsTheSystemConfiguration) {
  Bench b;
  gen::GetSystemConfigResponse resp;
  resp.set_device_name("totem-7");
  // The length is given because the first byte is zero; without it the string would end there and
  // be empty.
  resp.set_device_uuid(std::string("\x00\xff\x10", 3));
  // The largest unsigned 32-bit value has all bits set, which reads as -1 in the signed Version
  // field.
  resp.set_param_version(4294967295u);
  resp.set_compiled_date("Jan  2 2024");
  resp.set_compiled_time("10:11:12");
  resp.set_log_period(5);  // not read
  b.card.answer(47, resp);

  auto info = b.cl->SystemInfo(b.bg);
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(info->DeviceName, "totem-7");
  EXPECT_EQ(info->DeviceID, (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
  EXPECT_EQ(info->Version, -1);
  EXPECT_EQ(info->CompiledDate, "Jan  2 2024");
  EXPECT_EQ(info->CompiledTime, "10:11:12");
}

TEST(ClientResponseTest, SystemInfoOfAnEmptyResponse) {
  Bench b;
  // An empty payload is a complete response here, since none of its fields is required. The record
  // then holds empty strings and 0 rather than an error.
  b.card.answerRaw(47, "");
  auto info = b.cl->SystemInfo(b.bg);
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(info->DeviceName, "");
  EXPECT_TRUE(info->DeviceID.empty());
  EXPECT_EQ(info->Version, 0);
  EXPECT_EQ(info->CompiledDate, "");
  EXPECT_EQ(info->CompiledTime, "");
}

TEST(ClientResponseTest, UserParametersConvertsTheResponse) {
  Bench b;
  gen::GetUserParameterResponse resp;
  resp.set_start_run_temperature(33);
  resp.set_relay0_status(false);
  b.card.answer(21, resp);
  auto p = b.cl->UserParameters(b.bg);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(p->FanStartTemperature, 33);
  // This threshold and the second relay were not sent. They come out as 55 and closed, so an
  // absent field is not read as 0 or false.
  EXPECT_EQ(p->FanMaxSpeedTemperature, 55);
  EXPECT_FALSE(p->Relay0Closed);
  EXPECT_TRUE(p->Relay1Closed);
}

TEST(ClientResponseTest, PowerSupplyWithAFalseResultIsStillConverted) {
  Bench b;
  gen::GetPowerSupplyResponse resp;
  resp.set_result(false);
  resp.set_worked_duration(90.75f);
  resp.set_main_voltage(229.5f);
  b.card.answer(103, resp);
  auto p = b.cl->PowerSupply(b.bg);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  // The fraction is cut off, not rounded: 90.75 becomes 90 seconds, where rounding would give 91.
  EXPECT_EQ(p->WorkedDuration, seconds(90));
  EXPECT_EQ(p->MainVoltage, 229.5f);
}

TEST(ClientResponseTest, Smoke) {
  {
    Bench b;
    gen::GetSlaveShareResponse resp;
    resp.add_smog(0);
    resp.add_smog(1.5f);
    resp.add_smog(-2);
    resp.add_rain(9);  // not read
    b.card.answer(89, resp);
    // Called through impl, as Smoke belongs to CardClient alone. Zero and negative values must
    // come through unchanged and valid.
    auto smoke = b.impl->Smoke(b.bg);
    ASSERT_TRUE(smoke.has_value()) << smoke.error().text();
    ASSERT_EQ(smoke->size(), 3u);
    const float want[] = {0, 1.5f, -2};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ((*smoke)[i].Value, want[i]);
      EXPECT_TRUE((*smoke)[i].Valid);
    }
  }
  {
    Bench b;
    b.card.answerRaw(89, "");
    auto smoke = b.impl->Smoke(b.bg);
    ASSERT_TRUE(smoke.has_value()) << smoke.error().text();
    EXPECT_TRUE(smoke->empty());
  }
}

TEST(ClientResponseTest, ActuatorResults) {
  // payload: the response message as the card sends it, hex.
  struct Case {
    const char* name;
    std::int32_t pid;
    std::string payload;
    std::function<base::Error(CardClient&, const base::Context&)> op;
    std::string want;  // error text; empty for success
  };
  auto power = [](CardClient& c, auto& ctx) { return c.SetPowerRelay(ctx, true, true); };
  auto heater = [](CardClient& c, auto& ctx) { return c.SetHeaterRelay(ctx, false, true); };
  auto fan = [](CardClient& c, auto& ctx) { return c.SetFanDebugSpeed(ctx, 0, 50); };
  // The rejected payloads contain a zero byte, so they are built with an explicit length of 2; a
  // plain literal would end after the first byte. The fan alone accepts an empty response.
  const Case cases[] = {
      {"power accepted", 69, "\x08\x01", power, ""},
      {"power rejected", 69, std::string("\x08\x00", 2), power,
       "RE300 rejected POWER relay command"},
      {"heater accepted", 71, "\x08\x01", heater, ""},
      {"heater rejected", 71, std::string("\x08\x00", 2), heater,
       "RE300 rejected HEATER relay command"},
      {"fan accepted", 19, "\x08\x01", fan, ""},
      {"fan without result accepted", 19, "", fan, ""},
      {"fan rejected", 19, std::string("\x08\x00", 2), fan,
       "RE300 rejected fan debug-speed command"},
  };
  for (const Case& c : cases) {
    Bench b;
    b.card.answerRaw(c.pid, c.payload);
    base::Error err = c.op(*b.impl, b.bg);
    // One comparison covers both outcomes, because an Error without a failure has an empty text.
    EXPECT_EQ(err.text(), c.want) << c.name;
  }
}

// Guards the difference between "refused" and "not understood": a relay response lacking its
// result is a decoding error, not a rejection by the card.
TEST(ClientResponseTest, RelayResponseWithoutResultFailsInTheExchange) {
  for (std::int32_t pid : {69, 71}) {
    Bench b;
    b.card.answerRaw(pid, "");
    base::Error err = pid == 69 ? b.impl->SetPowerRelay(b.bg, true, true)
                                : b.impl->SetHeaterRelay(b.bg, true, true);
    ASSERT_TRUE(err);
    // The message names the response identifier, 70 or 72. Only the start is compared, as the rest
    // is the decoder's own wording.
    EXPECT_TRUE(err.text().starts_with(fmt::format("unmarshal PID {} payload: ", pid + 1)))
        << err.text();
  }
}

// --- argument checks and the allowlist: nothing is sent ---

TEST(ClientArgumentTest, FanDebugSpeedRangeChecks) {
  struct Case {
    std::int32_t channel;
    std::int32_t percent;
    std::string want;
  };
  // The cases sit just outside the limits and at the ends of the integer range. With 5 and 500
  // both arguments are wrong, and the channel must be the one reported.
  const Case cases[] = {
      {2, 50, "fan channel 2 is outside 0..1"},
      {-1, 50, "fan channel -1 is outside 0..1"},
      {0, 101, "fan speed 101 is outside 0..100 percent"},
      {0, -5, "fan speed -5 is outside 0..100 percent"},
      {5, 500, "fan channel 5 is outside 0..1"},
      {INT32_MIN, 0, "fan channel -2147483648 is outside 0..1"},
      {1, INT32_MAX, "fan speed 2147483647 is outside 0..100 percent"},
  };
  // A cancelled context too: the arguments are checked first.
  auto [cancelled, cancel] = base::withCancel(base::Context::background());
  cancel();
  for (const Case& c : cases) {
    for (const base::Context& ctx : {base::Context::background(), cancelled}) {
      Bench b;
      // The card would accept the command, so a request that slipped past the check would come
      // back without an error and fail the text comparison.
      b.acceptAll();
      base::Error err = b.impl->SetFanDebugSpeed(ctx, c.channel, c.percent);
      EXPECT_EQ(err.text(), c.want);
      EXPECT_TRUE(b.card.transport->events().empty()) << c.want;
    }
  }
}

TEST(ClientAllowlistTest, RefusedIdentifiersSendNothing) {
  // Among these are the client's own actuator commands 69, 19 and 71, the response identifier 68
  // beside the permitted request 67, the direct neighbours of 517 and 1162, and both ends of the
  // integer range.
  for (std::int32_t pid : {69, 19, 71, 0, -1, 2, 68, 9, 23, 45, 95, 101, 108, 516, 518, 1024, 1026,
                           1161, 1163, INT32_MAX, INT32_MIN}) {
    Bench b;
    b.acceptAll();
    gen::GetControlCardStatusRequest req;
    gen::GetControlCardStatusResponse resp;
    base::Error err = b.impl->DiagnosticRead(b.bg, pid, req, resp);
    EXPECT_EQ(err.text(), fmt::format("PID {} is not in the read-only diagnostic allowlist", pid));
    EXPECT_TRUE(b.card.transport->events().empty()) << pid;
  }
}

TEST(ClientAllowlistTest, EveryAllowlistedIdentifierIsExchanged) {
  Bench b;
  // Empty payloads will do, because the status response used below decodes from no bytes.
  for (std::int32_t pid : diagnosticReadOnlyPIDs) b.card.answerRaw(pid, "");
  ReadOnlyDiagnosticCaller* diag = b.cl->asDiagnosticCaller();
  ASSERT_NE(diag, nullptr);
  std::vector<std::int32_t> sent;
  for (std::int32_t pid : diagnosticReadOnlyPIDs) {
    // Any message pair goes; the client does not match them to the PID.
    gen::GetControlCardStatusRequest req;
    gen::GetControlCardStatusResponse resp;
    base::Error err = diag->DiagnosticRead(b.bg, pid, req, resp);
    EXPECT_FALSE(err) << pid << ": " << err.text();
  }
  for (const auto& s : b.card.requests()) sent.push_back(s.envelope.cmd());
  EXPECT_EQ(sent, std::vector<std::int32_t>(diagnosticReadOnlyPIDs.begin(),
                                            diagnosticReadOnlyPIDs.end()));
  // The comparison above follows the list itself and would still hold if an entry were removed.
  // These three are named so that dropping one of them fails the test.
  for (std::int32_t pid : {89, 517, 1162}) {
    EXPECT_NE(std::find(sent.begin(), sent.end(), pid), sent.end()) << pid;
  }
}

TEST(ClientAllowlistTest, DiagnosticReadFillsTheCallersResponse) {
  Bench b;
  gen::GetSlaveShareResponse card;
  card.add_rain(1);
  card.add_rain(0);
  b.card.answer(89, card);
  gen::GetSlaveShareRequest req;
  req.set_address(0);
  gen::GetSlaveShareResponse resp;
  resp.add_smog(42);  // cleared by the read
  // The response object belongs to the caller and may hold old data. The 42 must be gone
  // afterwards, so decoding replaces the contents instead of adding to them.
  ASSERT_FALSE(b.cl->asDiagnosticCaller()->DiagnosticRead(b.bg, 89, req, resp));
  EXPECT_EQ(resp.rain_size(), 2);
  EXPECT_EQ(resp.rain(0), 1);
  EXPECT_EQ(resp.smog_size(), 0);
}

// --- exchange failures come back unchanged ---

TEST(ClientExchangeErrorTest, WriteFailure) {
  Bench b;
  base::Error cause = base::newError("port gone");
  b.card.transport->failNextWrite(cause);
  auto s = b.cl->Status(b.bg);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "write PID 67: port gone");
  // The text gains the prefix "write PID 67: ", but the original error must still be found inside
  // the wrapped one.
  EXPECT_TRUE(base::errorIs(s.error(), cause));
}

TEST(ClientExchangeErrorTest, EndOfStream) {
  Bench b;
  b.card.transport->setEOFWhenDrained(true);
  base::Error err = b.impl->SetPowerRelay(b.bg, true, true);
  // A failure while waiting names the response identifier, 70, whereas a failed write names the
  // request, 69.
  EXPECT_EQ(err.text(), "awaiting PID 70: EOF");
  EXPECT_TRUE(base::errorIs(err, base::ErrEOF));
}

TEST(ClientExchangeErrorTest, NoRetryAfterAFailure) {
  Bench b;
  b.card.transport->failNextWrite(base::newError("busy"));
  b.acceptAll();
  EXPECT_TRUE(b.impl->SetFanDebugSpeed(b.bg, 0, 10));
  // Only the first write is set to fail, so a second attempt would have succeeded and gone
  // unnoticed without this count. The failed write is counted too.
  EXPECT_EQ(b.card.transport->writes().size(), 1u);
}

TEST(ClientExchangeErrorTest, ExchangeUsesTheClientsLogger) {
  Bench b;
  b.acceptAll();
  // A stale response of another exchange waits in the transport first.
  gen::Mc30UserProWrapper stale;
  stale.set_cmd(68);
  // The command identifier 68 is the one Status waits for; only the request identifier differs,
  // 500 against 1. The frame must be skipped for that reason alone.
  stale.set_reqid(500);
  stale.set_payload("");
  b.card.transport->queueRead(testsupport::frameOf(stale));
  ASSERT_TRUE(b.cl->Status(b.bg).has_value());
  bool logged = false;
  for (const auto& r : b.logs->records()) logged |= r.message == "re300: ignoring unrelated frame";
  EXPECT_TRUE(logged);
}

// --- time limits ---

TEST(ClientTimeoutTest, SilentCardEndsAtTheClientsTimeout) {
  Bench b(Options{.Timeout = milliseconds(100)});
  const auto start = base::Clock::now();
  auto s = b.cl->Status(b.bg);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "awaiting PID 68: context deadline exceeded");
  EXPECT_TRUE(base::errorIs(s.error(), base::ErrDeadlineExceeded));
  // Only the lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(base::Clock::now() - start, milliseconds(100));
}

TEST(ClientTimeoutTest, AnswerAfterTheTimeoutIsTooLate) {
  // The card answers after 600 ms: too late for a 200 ms limit, in time for
  // the 2 s default.
  {
    Bench b(Options{.Timeout = milliseconds(200)});
    b.card.answer(67, gen::GetControlCardStatusResponse(), milliseconds(600));
    auto s = b.cl->Status(b.bg);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(base::errorIs(s.error(), base::ErrDeadlineExceeded)) << s.error().text();
  }
  {
    Bench b;
    b.card.answer(67, gen::GetControlCardStatusResponse(), milliseconds(600));
    auto s = b.cl->Status(b.bg);
    EXPECT_TRUE(s.has_value()) << s.error().text();
  }
}

TEST(ClientTimeoutTest, CallersEarlierDeadlineApplies) {
  Bench b(Options{.Timeout = seconds(60)});
  auto [ctx, cancel] = base::withTimeout(base::Context::background(), milliseconds(50));
  const auto start = base::Clock::now();
  base::Error err = b.impl->SetHeaterRelay(ctx, true, true);
  cancel();
  EXPECT_EQ(err.text(), "awaiting PID 72: context deadline exceeded");
  // Half the client's own limit of 60 s: wide enough for a slow machine, yet low enough to prove
  // that the 50 ms of the context ended the call.
  EXPECT_LT(base::Clock::now() - start, seconds(30));
}

TEST(ClientTimeoutTest, CancelledContextStillSendsThenFails) {
  Bench b;
  b.acceptAll();
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  cancel();
  auto s = b.cl->PowerSupply(ctx);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "awaiting PID 104: context canceled");
  EXPECT_TRUE(base::errorIs(s.error(), base::ErrCanceled));
  // The request goes out before the context is looked at, so an error from a cancelled call does
  // not mean that the card received nothing.
  EXPECT_EQ(b.card.transport->writes().size(), 1u);
}

TEST(ClientTimeoutTest, NegativeTimeoutExpiresAtOnce) {
  Bench b(Options{.Timeout = seconds(-1)});
  b.acceptAll();
  auto s = b.cl->UserParameters(b.bg);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "awaiting PID 22: context deadline exceeded");
  // The deadline has already passed when the call starts. The request is still written once, and
  // the call fails even though the card has an answer for it.
  EXPECT_EQ(b.card.transport->writes().size(), 1u);
}

TEST(ClientTimeoutTest, HugeTimeoutIsNoDeadline) {
  // Adding the largest Duration to the current time would overflow, so such a limit has to count
  // as no deadline instead of wrapping round into the past.
  Bench b(Options{.Timeout = base::Duration::max()});
  b.acceptAll();
  EXPECT_TRUE(b.cl->Status(b.bg).has_value());
}

// --- concurrency ---

TEST(ClientConcurrencyTest, TwoThreadsEachGetTheirOwnResponses) {
  // The limit is generous because time spent waiting for the other thread's exchanges counts
  // against each call.
  Bench b(Options{.Timeout = seconds(10)});
  gen::GetControlCardStatusResponse status;
  status.add_relay_drive(0);
  status.add_relay_drive(1);
  b.card.answer(67, status);
  gen::GetUserParameterResponse params;
  params.set_start_run_temperature(33);
  b.card.answer(21, params);

  constexpr int rounds = 25;
  auto statusLoop = std::async(std::launch::async, [&] {
    int good = 0;
    for (int i = 0; i < rounds; ++i) {
      auto s = b.cl->Status(b.bg);
      // Adds 1 for each correct answer. The two responses carry different data, so an answer
      // delivered to the wrong thread would lower the count.
      good += s.has_value() && s->RelayDrive == std::vector<float>{0, 1};
    }
    return good;
  });
  auto paramsLoop = std::async(std::launch::async, [&] {
    int good = 0;
    for (int i = 0; i < rounds; ++i) {
      auto p = b.cl->UserParameters(b.bg);
      good += p.has_value() && p->FanStartTemperature == 33;
    }
    return good;
  });
  // get waits for each loop to finish, so the list of requests read below is complete.
  EXPECT_EQ(statusLoop.get(), rounds);
  EXPECT_EQ(paramsLoop.get(), rounds);
  // Each write held exactly one frame (checked by the card) and used its own
  // request identifier.
  std::vector<std::int32_t> reqids;
  for (const auto& s : b.card.requests()) reqids.push_back(s.envelope.reqid());
  // Two threads with 25 rounds each make 50 requests. After sorting, equal identifiers would stand
  // side by side, so finding no equal neighbours proves them all distinct.
  ASSERT_EQ(reqids.size(), 2u * rounds);
  std::sort(reqids.begin(), reqids.end());
  EXPECT_EQ(std::adjacent_find(reqids.begin(), reqids.end()), reqids.end());
}

TEST(ClientConcurrencyTest, WaitingForTheExchangeCountsAgainstTheDeadline) {
  // The first exchange holds the link for 500 ms (its answer comes late). The
  // second starts meanwhile with a 200 ms limit; its answer would come at
  // once, but its time is spent before it gets the link.
  Bench b(Options{.Timeout = milliseconds(200)});
  b.card.answer(67, gen::GetControlCardStatusResponse(), milliseconds(500));
  b.card.answer(21, gen::GetUserParameterResponse());
  // Runs on its own thread so that this one can start the second call meanwhile. The loop below
  // waits for the first write, which shows that the first exchange is under way.
  auto first = std::async(std::launch::async, [&] { return b.cl->Status(b.bg); });
  while (b.card.transport->writes().empty()) std::this_thread::sleep_for(milliseconds(1));
  auto second = b.cl->UserParameters(b.bg);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "awaiting PID 22: context deadline exceeded");
  // The first call only holds the exchange; whether it made its deadline is
  // not what this test is about.
  (void)first.get();
}

// --- Close ---

// Forwards reads and writes; Close answers from a script.
class CloseScript final : public Transport {
 public:
  explicit CloseScript(std::deque<base::Error> results) : results_(std::move(results)) {}
  IOResult Read(std::span<std::uint8_t> p) override { return inner.Read(p); }
  IOResult Write(std::span<const std::uint8_t> p) override { return inner.Write(p); }
  base::Error Close() override {
    // Counted before the script is consulted, so calls beyond its end are counted as well; those
    // return success.
    ++closes;
    if (results_.empty()) return {};
    base::Error e = results_.front();
    results_.pop_front();
    return e;
  }

  // Close is not passed on to this transport, so its events show only reads and writes made by the
  // client.
  ScriptedTransport inner;
  int closes = 0;

 private:
  std::deque<base::Error> results_;
};

TEST(ClientCloseTest, ReturnsTheTransportsResultEachTime) {
  base::Error second = base::newError("serial port already closed");
  auto t = std::make_shared<CloseScript>(std::deque<base::Error>{base::Error(), second});
  auto cl = New(t, Options{.Logger = base::discardLogger()});
  EXPECT_FALSE(cl->Close());
  // The second result must come back as it is, with no text added. The client does not remember
  // the first close and asks the transport again.
  EXPECT_EQ(cl->Close(), second);
  EXPECT_EQ(t->closes, 2);
  EXPECT_TRUE(t->inner.events().empty());
}

TEST(ClientCloseTest, DoesNotWaitForTheExchangeInProgress) {
  // The card has no answer set, so the exchange stays open until it is cancelled; the long limit
  // keeps the deadline from ending it first.
  Bench b(Options{.Timeout = seconds(60)});
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  auto running = std::async(std::launch::async, [&, ctx = ctx] { return b.cl->Status(ctx); });
  while (b.card.transport->writes().empty()) std::this_thread::sleep_for(milliseconds(1));

  EXPECT_FALSE(b.cl->Close());
  EXPECT_TRUE(b.card.transport->closed());
  // A wait of zero only asks for the state. Still running at this point proves that Close returned
  // while the exchange was in progress.
  EXPECT_EQ(running.wait_for(milliseconds(0)), std::future_status::timeout)
      << "the exchange ended before it was cancelled";
  // Must come before get, which would otherwise block until the 60 s limit ends the exchange.
  cancel();
  auto s = running.get();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "awaiting PID 68: context canceled");
}

}  // namespace
}  // namespace re300
