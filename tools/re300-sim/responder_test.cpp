/*
 * Runs the responder against a real Card, without any transport. build turns command-line flags
 * into options and makes a new card and responder from them, so a test that calls it again starts
 * with fresh rule counts and card state. send serializes a request and passes it to handle at the
 * fixed time t0, and answer decodes the response into a generated class. Tests then compare the
 * outcome, the decoded answer and the card's own state.
 */
#include "tools/re300-sim/responder.h"

#include <gtest/gtest.h>

#include "internal/re300/message_codec.h"
#include "internal/re300/command_ids.h"
#include "proto/re300/re300.pb.h"
#include "internal/re300/catalogue.h"
#include "tools/re300-sim/raw_reads.h"

namespace re300sim {
namespace {

using namespace std::chrono_literals;
namespace gen = com::protobuf::gen;
namespace pb = google::protobuf;

// Throws instead of asserting, because the ASSERT macros only work in functions returning void.
// GoogleTest reports the exception as a failure of the running test.
std::string bytesOf(const pb::MessageLite& m) {
  auto b = re300::marshal(m);
  if (!b) throw std::logic_error(b.error().text());
  return *b;
}

class ResponderTest : public ::testing::Test {
 protected:
  // A responder and card built from the simulator's flags.
  void build(const std::vector<std::string>& flags) {
    auto o = parseOptions(flags);
    // A failed ASSERT leaves only build itself. When that happens during SetUp, GoogleTest does
    // not run the test body.
    ASSERT_TRUE(o) << o.error().text();
    opts = *o;
    // Set after parsing so that it overrides the flags, and before Card::make, which takes its
    // settings from here.
    opts.card.fanNoiseRPM = 0;
    base::Result<Card> made = Card::make(opts.card, t0);
    ASSERT_TRUE(made) << made.error().text();
    card = std::make_unique<Card>(std::move(*made));
    responder = std::make_unique<Responder>(opts);
  }
  void SetUp() override { build({}); }

  Handled send(std::int32_t pid, const pb::MessageLite& req, std::int32_t address = 0) {
    // Each request is handled at the same t0 that the tests pass to card->state, so no simulated
    // time passes between a command and the check of its effect.
    return responder->handle(*card, pid, address, bytesOf(req), t0);
  }
  template <class Resp>
  Resp answer(const Handled& h) {
    Resp r;
    // Without this check, a test expecting an answer would dereference an empty optional.
    if (!h.response) throw std::logic_error("no response");
    if (base::Error err = re300::unmarshal(*h.response, r)) throw std::logic_error(err.text());
    return r;
  }
  // heater(true, true) closes the relay by hand, and heater(false, false) hands it back to
  // automatic control.
  Handled heater(bool closed, bool manual) {
    gen::SetHeaterRelayDriveStatusRequest q;
    q.set_status(closed);
    q.set_is_manual(manual);
    return send(re300::PIDSetHeaterRelayDriveStatus, q);
  }

  TimePoint t0 = base::Clock::now();
  Options opts;
  std::unique_ptr<Card> card;
  std::unique_ptr<Responder> responder;
};

TEST_F(ResponderTest, AnswersEveryRequestOfTheSchema) {
  // Each request the schema numbers gets its own response type, decodable
  // with its required fields, whatever the request's defaults are.
  int answered = 0;
  // Identifiers that are not requests of the schema, such as those of responses, have no response
  // type and are skipped, so the range may contain gaps.
  for (std::int32_t pid = 1; pid <= 1025; ++pid) {
    const pb::Descriptor* resp = re300::responseForRequest(pid);
    if (resp == nullptr) continue;
    auto req = re300::newMessage(re300::messageForPID(pid));
    // Required request fields must be set, or the payload would not decode and the outcome would
    // be malformed.
    re300::fillRequiredDefaults(*req);
    Handled h = send(pid, *req);
    ASSERT_TRUE(h.response) << re300::messageForPID(pid)->name();
    EXPECT_EQ(h.request->GetDescriptor(), re300::messageForPID(pid));
    auto r = re300::newMessage(resp);
    // unmarshal returns an error, so false means that the response decoded.
    EXPECT_FALSE(re300::unmarshal(*h.response, *r)) << resp->name();
    ++answered;
  }
  // The exact count catches a table that lost or gained entries; without it, a loop that skipped
  // everything would pass.
  EXPECT_EQ(answered, 55) << "54 numbered request/response pairs plus the system information";
}

TEST_F(ResponderTest, StatusReadsTheCard) {
  Handled h = send(re300::PIDGetControlCardStatus, gen::GetControlCardStatusRequest());
  EXPECT_EQ(h.outcome, Outcome::answered);
  auto st = answer<gen::GetControlCardStatusResponse>(h);
  ASSERT_EQ(st.relay_drive_size(), 2);
  // No command has been sent yet, so this is the power relay's state on a newly made card.
  EXPECT_EQ(st.relay_drive(powerIndex), 1.0f);
  EXPECT_EQ(st.fan_pwm_drive_size(), 2);
}

TEST_F(ResponderTest, RelayCommandsActOnTheCard) {
  auto r = answer<gen::SetHeaterRelayDriveStatusResponse>(heater(true, true));
  // Checked apart from the value, to show that the field was really sent and is not just read as a
  // default.
  EXPECT_TRUE(r.has_result());
  EXPECT_TRUE(r.result());
  EXPECT_EQ(card->state(t0).relays[heaterIndex].control, Control::manual);
  EXPECT_TRUE(card->state(t0).relays[heaterIndex].closed);

  gen::SetPowerRelayDriveStatusRequest q;
  q.set_status(false);
  q.set_is_manual(true);
  EXPECT_TRUE(answer<gen::SetPowerRelayDriveStatusResponse>(send(re300::PIDSetPowerRelayDriveStatus, q)).result());
  EXPECT_FALSE(card->state(t0).relays[powerIndex].closed);

  answer<gen::SetHeaterRelayDriveStatusResponse>(heater(false, false));
  EXPECT_EQ(card->state(t0).relays[heaterIndex].control, Control::automatic);
}

TEST_F(ResponderTest, FanCommandOutOfRangeIsRefused) {
  gen::DebugSetFanSpeedRequest q;
  // The card has two fan channels, 0 and 1, so 2 is the first one outside. The speed of 50 is
  // accepted on channel 0 in another test, which leaves the channel as the cause of the refusal.
  q.set_ch(2);
  q.set_speed(50);
  Handled h = send(re300::PIDDebugSetFanSpeed, q);
  EXPECT_EQ(h.outcome, Outcome::refused);
  auto r = answer<gen::DebugSetFanSpeedResponse>(h);
  EXPECT_TRUE(r.has_result());
  EXPECT_FALSE(r.result());
}

TEST_F(ResponderTest, RejectRuleRefusesWithoutActing) {
  // 71 is the identifier of the heater relay command. The added condition limits the rule to
  // requests with is_manual true.
  build({"-reject", "71,is_manual=true"});
  Handled h = heater(true, true);
  EXPECT_EQ(h.outcome, Outcome::rejected);
  EXPECT_FALSE(answer<gen::SetHeaterRelayDriveStatusResponse>(h).result());
  EXPECT_EQ(card->state(t0).relays[heaterIndex].control, Control::automatic);
  // The hand-back does not match the rule and is carried out.
  EXPECT_TRUE(answer<gen::SetHeaterRelayDriveStatusResponse>(heater(false, false)).result());
}

TEST_F(ResponderTest, RejectOnlyTheFirstRestore) {
  // The first request has speed 50, so it does not match and does not use up times=1. The first
  // restore matches and is rejected; the second finds the rule spent and is carried out.
  build({"-reject", "19,speed=0,times=1"});
  gen::DebugSetFanSpeedRequest set, restore;
  set.set_ch(0);
  set.set_speed(50);
  restore.set_ch(0);
  restore.set_speed(0);
  EXPECT_EQ(send(re300::PIDDebugSetFanSpeed, set).outcome, Outcome::answered);
  EXPECT_EQ(send(re300::PIDDebugSetFanSpeed, restore).outcome, Outcome::rejected);
  EXPECT_EQ(card->state(t0).channelDebugSpeed[0], 50) << "the rejected restore changed nothing";
  EXPECT_EQ(send(re300::PIDDebugSetFanSpeed, restore).outcome, Outcome::answered);
  EXPECT_EQ(card->state(t0).channelDebugSpeed[0], 0);
}

TEST_F(ResponderTest, RejectOnAReadSetsResultFalse) {
  // The read handler runs even when a reject rule matches, which is why the voltage below is still
  // filled in.
  build({"-reject", "103"});
  Handled h = send(re300::PIDGetPowerSupply, gen::GetPowerSupplyRequest());
  auto r = answer<gen::GetPowerSupplyResponse>(h);
  EXPECT_FALSE(r.result());
  EXPECT_GT(r.main_voltage(), 200.0f) << "the readings are still there";
}

TEST_F(ResponderTest, IgnoreRuleAcceptsWithoutActing) {
  build({"-ignore", "71"});
  Handled h = heater(true, true);
  EXPECT_EQ(h.outcome, Outcome::ignored);
  // The sender sees success; only the card's state shows that nothing was done.
  EXPECT_TRUE(answer<gen::SetHeaterRelayDriveStatusResponse>(h).result());
  EXPECT_EQ(card->state(t0).relays[heaterIndex].control, Control::automatic);
  EXPECT_FALSE(card->state(t0).relays[heaterIndex].closed);
}

TEST_F(ResponderTest, DropRuleActsButNeverAnswers) {
  // after=1 lets the first match through, so the closing command is answered. The hand-back is
  // dropped, yet the control has returned to automatic, which proves that it was carried out.
  build({"-drop", "71,after=1"});
  EXPECT_TRUE(heater(true, true).response);
  Handled h = heater(false, false);
  EXPECT_EQ(h.outcome, Outcome::dropped);
  EXPECT_FALSE(h.response);
  EXPECT_EQ(card->state(t0).relays[heaterIndex].control, Control::automatic);
}

TEST_F(ResponderTest, DelayRuleSetsTheDelay) {
  // Both rules match 67, and the longer delay of 1500 ms wins over 200 ms. The power supply read
  // matches only the wildcard.
  build({"-delay", "67,by=1500ms", "-delay", "*,by=200ms"});
  EXPECT_EQ(send(re300::PIDGetControlCardStatus, gen::GetControlCardStatusRequest()).delay, 1500ms);
  EXPECT_EQ(send(re300::PIDGetPowerSupply, gen::GetPowerSupplyRequest()).delay, 200ms);
}

TEST_F(ResponderTest, UnknownMalformedAndForeignRequestsGetNoAnswer) {
  build({"-address", "3"});
  gen::GetControlCardStatusRequest empty;
  // Sent to address 3, the card's own, because the address is checked before the identifier and
  // any other would give otherAddress.
  Handled unknown = send(600, empty, 3);
  EXPECT_EQ(unknown.outcome, Outcome::unknown);
  EXPECT_FALSE(unknown.response);
  EXPECT_FALSE(unknown.request);

  Handled response = send(68, empty, 3);
  EXPECT_EQ(response.outcome, Outcome::unknown) << "a response identifier is no request";

  // Calls handle directly to supply the empty payload itself.
  Handled malformed = responder->handle(*card, re300::PIDGetUserParameter, 3, "", t0);  // ch is required
  EXPECT_EQ(malformed.outcome, Outcome::malformed);
  EXPECT_FALSE(malformed.response);

  // The payload decodes, so only the address can be the reason for the missing answer.
  Handled foreign = send(re300::PIDGetControlCardStatus, empty, 0);
  EXPECT_EQ(foreign.outcome, Outcome::otherAddress);
  EXPECT_FALSE(foreign.response);
  EXPECT_TRUE(send(re300::PIDGetControlCardStatus, empty, 3).response);
}

TEST_F(ResponderTest, DiagnosticReadsFollowTheCard) {
  // Read first as the reference for the comparisons below. The values are passed on unchanged at
  // the same t0, so the floats can be compared for equality.
  const auto status = answer<gen::GetControlCardStatusResponse>(
      send(re300::PIDGetControlCardStatus, gen::GetControlCardStatusRequest()));

  gen::GetSensorStatusRequest sensors;
  sensors.set_type(gen::SENSOR_TYPE_TEMPERATURE);
  const auto temperature = answer<gen::GetSensorStatusResponse>(send(25, sensors));
  ASSERT_EQ(temperature.channels(), status.temperature_sensor_size());
  ASSERT_EQ(temperature.value_size(), status.temperature_sensor_size());
  EXPECT_EQ(temperature.value(0), status.temperature_sensor(0));
  EXPECT_EQ(temperature.is_valid(0), !status.temperature_valid(0)) << "the status flags are fault flags";

  gen::GetDriveStatusRequest drives;
  // Selects the last entry of driveLists, so this also checks that the array's order agrees with
  // the enum.
  drives.set_type(gen::DRIVE_TYPE_RELAY);
  const auto relays = answer<gen::GetDriveStatusResponse>(send(35, drives));
  ASSERT_EQ(relays.status_size(), status.relay_drive_size());
  EXPECT_EQ(relays.status(1), status.relay_drive(1));

  const auto slaves = answer<gen::GetSlaveListResponse>(send(91, gen::GetSlaveListRequest()));
  ASSERT_EQ(slaves.slave_size(), 1);
  EXPECT_EQ(slaves.slave(0).address(), opts.card.address);

  const auto log = answer<gen::GetLogStatusInfoResponse>(send(97, gen::GetLogStatusInfoRequest()));
  EXPECT_TRUE(log.result());
  EXPECT_GT(log.record_items(), 0u);
}

TEST_F(ResponderTest, ReadsWithoutSchemaMessagesAnswerRawBytes) {
  // The drop rule covers one request only, so the loop repeats the read for 1162 to see it
  // answered. The delay rule concerns 517 alone.
  build({"-drop", "1162,times=1", "-delay", "517,by=300ms"});
  for (std::int32_t pid : {517, 1162}) {
    Handled first = responder->handle(*card, pid, 0, "", t0);
    // No request message exists for these identifiers, so the pointer stays null even when the
    // read is answered.
    EXPECT_FALSE(first.request) << pid;
    if (pid == 1162) {
      EXPECT_EQ(first.outcome, Outcome::dropped);
      EXPECT_FALSE(first.response);
      first = responder->handle(*card, pid, 0, "", t0);
    } else {
      EXPECT_EQ(first.delay, 300ms);
    }
    EXPECT_EQ(first.outcome, Outcome::answered) << pid;
    ASSERT_TRUE(first.response) << pid;
    EXPECT_GE(first.response->size(), 2u) << pid;
    EXPECT_EQ(*first.response, rawRead(pid));
  }
  build({"-address", "3"});
  // Raw reads obey the address as well: 9 is turned away by a card at 3, and the next line shows
  // the same read answered at its own address.
  EXPECT_EQ(responder->handle(*card, 517, 9, "", t0).outcome, Outcome::otherAddress);
  EXPECT_EQ(responder->handle(*card, 517, 3, "", t0).outcome, Outcome::answered);
}

TEST(RawReadRules, RejectAndFieldConditionsAreRefused) {
  // Counts and delays need no message, so these rules are accepted for raw reads. A reject rule
  // needs a result field and a field condition needs a request message, so both fail when parsed,
  // before any request arrives.
  EXPECT_TRUE(parseRule("517,times=2", RuleKind::drop));
  EXPECT_TRUE(parseRule("1162,by=1s", RuleKind::delay));
  auto reject = parseRule("517", RuleKind::reject);
  ASSERT_FALSE(reject);
  EXPECT_EQ(reject.error().text(), "rule \"517\": 517 has no result field to refuse with");
  auto field = parseRule("1162,ch=1", RuleKind::drop);
  ASSERT_FALSE(field);
  EXPECT_EQ(field.error().text(), "rule \"1162,ch=1\": 1162 has no request message to match fields of");
}

TEST_F(ResponderTest, ShareAndSystemReads) {
  gen::GetSlaveShareRequest q;
  q.set_address(0);
  auto share = answer<gen::GetSlaveShareResponse>(send(re300::PIDGetSlaveShare, q));
  EXPECT_EQ(share.rain_size(), 1);
  EXPECT_EQ(share.smog_size(), 1);
  auto sys = answer<gen::GetSystemConfigResponse>(send(re300::PIDGetSystemConfig, gen::GetSystemConfigRequest()));
  EXPECT_EQ(sys.device_name(), "RE300-SIM");
  EXPECT_FALSE(sys.device_uuid().empty());
  gen::GetUserParameterRequest up;
  up.set_ch(0);
  auto params = answer<gen::GetUserParameterResponse>(send(re300::PIDGetUserParameter, up));
  // No parameter command was sent, so this is the value a new card starts with.
  EXPECT_EQ(params.max_speed_temperature(), 55);
  auto info = answer<gen::GetSystemInfoResponse>(send(re300::PIDGetSystemInfo, gen::GetSystemInfoRequest()));
  EXPECT_EQ(info.device_name(), "RE300-SIM");
}

}  // namespace
}  // namespace re300sim
