/*
 * Answers one request on behalf of the simulated card. Responder::handle tries the raw reads
 * first, then decodes the payload, checks the address, lets the fault rules count the request and
 * runs the handler that the table holds for the identifier. The wrappers command and reading
 * convert between the schema pool's messages and the generated classes that the table's lambdas
 * use, while parameters passes the pool message straight to the card. Rules keep their counts
 * between calls, so equal requests can end differently, and the order of the steps in handle
 * decides which outcome wins.
 */
#include "tools/re300-sim/responder.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <map>

#include <fmt/format.h>
#include <google/protobuf/reflection.h>

#include "internal/re300/message_codec.h"
#include "internal/re300/command_ids.h"
#include "internal/re300/catalogue.h"
#include "internal/re300/schema_pool.h"
#include "tools/re300-sim/raw_reads.h"

namespace re300sim {

namespace pb = google::protobuf;

namespace {

// A command carries something out and says whether the card accepted it; a
// read fills its response. An identifier with neither gets the plain
// answer: its response with the required fields at their defaults. Either
// fails when the request or the response does not carry over between the
// schema pool's message and the schema's own class.
struct Handler {
  // True means accepted, false becomes a refusal with an answer, and an error means no answer at
  // all. Each table entry sets either act or read, so handle tests each one before calling it:
  // calling an empty std::function throws.
  std::function<base::Result<bool>(Card&, const pb::Message&, TimePoint)> act;
  std::function<base::Error(Card&, const pb::Message&, pb::Message&, TimePoint)> read;
};

// The request and response travel as the schema pool's dynamic messages
// (they are matched and logged by field name); a handler works on the
// schema's own classes, so they are carried over by their bytes.
template <class Req>
Handler command(std::function<bool(Card&, const Req&, TimePoint)> f) {
  // f is captured by value because the handler lives on in the static table after this call has
  // returned.
  return {[f](Card& c, const pb::Message& m, TimePoint now) -> base::Result<bool> {
            const base::Result<Req> request = re300::fromSchemaMessage<Req>(m);
            if (!request) return std::unexpected(request.error());
            return f(c, *request, now);
          },
          nullptr};
}

// The lambda fills a fresh Resp, which is copied into the pool's message only afterwards. A
// handler may leave a required field unset, since handle fills those in later.
template <class Req, class Resp>
Handler reading(std::function<void(Card&, const Req&, Resp&, TimePoint)> f) {
  return {nullptr, [f](Card& c, const pb::Message& m, pb::Message& r, TimePoint now) -> base::Error {
            const base::Result<Req> request = re300::fromSchemaMessage<Req>(m);
            if (!request) return request.error();
            Resp response;
            f(c, *request, response, now);
            return re300::copySchemaMessage(response, r);
          }};
}

// Parameter-setting commands: their fields are copied into the user
// parameters, renamed where the request names them differently.
Handler parameters(std::vector<std::pair<std::string, std::string>> renames = {}) {
  // Works on the pool message directly, as the fields are matched by name and no generated class
  // is needed. There is no false result here: a parameter command is either accepted or fails, and
  // a failure goes unanswered instead of being refused.
  return {[renames](Card& c, const pb::Message& m, TimePoint) -> base::Result<bool> {
            if (base::Error err = c.updateParameters(m, renames)) return std::unexpected(err);
            return true;
          },
          nullptr};
}

// NaN and infinity have no integer value that lround could give, so they become 0. Halves round
// away from zero: 20.5 gives 21 and -20.5 gives -21.
int roundToInt(float v) { return std::isfinite(v) ? static_cast<int>(std::lround(v)) : 0; }

// The status response's lists of a sensor type ("temperature" for
// SENSOR_TYPE_TEMPERATURE, ...), by the schema's field names.
constexpr const char* sensorLists[] = {"temperature", "hummidy", "luminance", "brightness",
                                       "virbration",  "door",    "glass",     "fan_speed"};
// Indexed by the request's drive type, so the order must follow the schema's enum, and the names
// in the PIDGetDriveAttribute handler must keep the same order.
constexpr const char* driveLists[] = {"fan_pwm_drive", "luminance_pwm_drive", "relay_drive"};

// A list field of m, read by its name through the schema pool.
template <class T>
std::vector<T> listOf(const pb::MessageLite& lite, const std::string& field) {
  // The conversion gives a message whose fields can be found by name. It must stay alive while
  // list is read, as list only refers to it; the returned vector holds copies. The field must
  // exist and be repeated with element type T, which the reflection call requires.
  const std::unique_ptr<pb::Message> m = re300::toSchemaMessage(lite);
  const pb::FieldDescriptor* f = m->GetDescriptor()->FindFieldByName(field);
  const auto list = m->GetReflection()->GetRepeatedFieldRef<T>(*m, f);
  return {list.begin(), list.end()};
}

std::vector<float> floatList(const pb::MessageLite& m, const std::string& field) { return listOf<float>(m, field); }

std::vector<bool> boolList(const pb::MessageLite& m, const std::string& field) { return listOf<bool>(m, field); }

// The table is built on the first call and shared by all responders. Its lambdas keep no state
// between requests: whatever changes lives in the Card passed to them.
const std::map<std::int32_t, Handler>& handlers() {
  using namespace com::protobuf::gen;
  static const std::map<std::int32_t, Handler> table = {
      {re300::PIDGetTemperature, reading<GetTemperatureRequest, GetTemperatureResponse>(
              [](Card& c, const GetTemperatureRequest& q, GetTemperatureResponse& r, TimePoint) {
                const float t = c.temperature(q.ch());
                r.set_temperature(roundToInt(t));
                // A reading that is not finite was sent as 0 above, so this flag is what tells it
                // from a real 0. The setting can also mark a finite reading invalid, and the value
                // is then still sent.
                r.set_is_valid(std::isfinite(t) && !c.settings().invalid[static_cast<std::size_t>(Sensor::temperature)]);
              })},
      {re300::PIDGetHumidity, reading<GetHumidityRequest, GetHumidityResponse>(
              [](Card& c, const GetHumidityRequest& q, GetHumidityResponse& r, TimePoint) {
                // Only channel 0 has a humidity sensor. Another channel is still answered, with 0
                // and marked invalid, because a read cannot be refused by its handler.
                const bool exists = q.ch() == 0;
                r.set_humidity(exists ? roundToInt(c.settings().humidity) : 0);
                r.set_is_valid(exists && !c.settings().invalid[static_cast<std::size_t>(Sensor::humidity)]);
              })},
      {re300::PIDGetLuminance, reading<GetLuminanceRequest, GetLuminanceResponse>(
              [](Card& c, const GetLuminanceRequest& q, GetLuminanceResponse& r, TimePoint now) {
                const auto s = c.status(now);
                // For a channel outside the list the field stays unset here, and the later filling
                // of required fields decides what is sent.
                if (q.ch() >= 0 && q.ch() < s.luminance_sensor_size()) r.set_luminance(roundToInt(s.luminance_sensor(q.ch())));
              })},
      {re300::PIDGetSpeed, reading<GetSpeedRequest, GetSpeedResponse>(
              [](Card& c, const GetSpeedRequest& q, GetSpeedResponse& r, TimePoint now) {
                r.set_speed(roundToInt(c.fanSpeed(q.ch(), now)));
              })},
      {re300::PIDSetTemperatureWithSpeed, parameters()},
      {re300::PIDSetTemperatureWithLuminance, parameters()},
      {re300::PIDSetHeaterStartConditions, parameters({{"humidity_max", "heater_humidity_max"}, {"temperature_min", "heater_temperature_min"}})},
      {re300::PIDSetBreakerBrokenConditions, parameters({{"humidity_max", "breaker_humidity_max"}, {"temperature_max", "breaker_temperature_max"}})},
      {re300::PIDDebugSetLuminance, command<DebugSetLuminanceRequest>([](Card& c, const DebugSetLuminanceRequest& q, TimePoint) {
         if (q.ch() != 0) return false;
         // A luminance of 40 is passed on as 40.0, while 0 or less becomes nullopt, the same value
         // that PIDSetLuminancePwmDriveStatus sends when is_manual is false.
         return c.setLuminanceDrive(q.luminance() > 0 ? std::optional<float>(static_cast<float>(q.luminance()))
                                                      : std::nullopt);
       })},
      {re300::PIDDebugSetFanSpeed, command<DebugSetFanSpeedRequest>([](Card& c, const DebugSetFanSpeedRequest& q, TimePoint now) {
         return c.setFanDebugSpeed(q.ch(), q.speed(), now);
       })},
      {re300::PIDGetUserParameter, reading<GetUserParameterRequest, GetUserParameterResponse>(
                                [](Card& c, const GetUserParameterRequest&, GetUserParameterResponse& r, TimePoint now) {
                                  r = c.userParameters(now);
                                })},
      {re300::PIDSetRelay, command<SetRelayRequest>([](Card& c, const SetRelayRequest& q, TimePoint now) {
         // The third argument is the manual flag. It is fixed to true, so this command cannot hand
         // a relay back to automatic control; the power and heater relay commands below can, with
         // is_manual false.
         return c.setRelay(q.ch(), q.status(), true, now);
       })},
      {re300::PIDGetSensorStatus, reading<GetSensorStatusRequest, GetSensorStatusResponse>(
               [](Card& c, const GetSensorStatusRequest& q, GetSensorStatusResponse& r, TimePoint now) {
                 const auto s = c.status(now);
                 // The sensor type is the index into sensorLists, so that array must follow the
                 // order of the schema's enum.
                 const std::string name = sensorLists[static_cast<std::size_t>(q.type())];
                 // Each list name yields two field names, such as "temperature_sensor" and
                 // "temperature_valid". The spelling in sensorLists has to match the schema
                 // exactly, or the lookup by name finds nothing.
                 const std::vector<float> values = floatList(s, name + "_sensor");
                 const std::vector<bool> faults = boolList(s, name + "_valid");
                 r.set_channels(static_cast<std::int32_t>(values.size()));
                 for (std::size_t i = 0; i < values.size(); ++i) {
                   r.add_value(values[i]);
                   // The status lists flag faults, so the flag is inverted for is_valid. A value
                   // without a flag counts as invalid: three values with the flags false, true
                   // give true, false, false.
                   r.add_is_valid(i < faults.size() && !faults[i]);
                 }
               })},
      {re300::PIDGetDriveAttribute, reading<GetDriveAttributeRequest, GetDriveAttributeResponse>(
               [](Card&, const GetDriveAttributeRequest& q, GetDriveAttributeResponse& r, TimePoint) {
                 constexpr const char* names[] = {"fan", "luminance", "relay"};
                 // The type picks the word and the channel is appended, so type 1 with channel 0
                 // gives "luminance0".
                 r.set_name(fmt::format("{}{}", names[static_cast<std::size_t>(q.type())], q.channel()));
                 r.set_minimum(0);
                 r.set_maximum(q.type() == DRIVE_TYPE_RELAY ? 1 : 100);
               })},
      {re300::PIDGetDriveStatus, reading<GetDriveStatusRequest, GetDriveStatusResponse>(
               [](Card& c, const GetDriveStatusRequest& q, GetDriveStatusResponse& r, TimePoint now) {
                 const std::vector<float> values =
                     floatList(c.status(now), driveLists[static_cast<std::size_t>(q.type())]);
                 r.set_channels(static_cast<std::int32_t>(values.size()));
                 for (float v : values) r.add_status(v);
               })},
      {re300::PIDGetSensorAttribute, reading<GetSensorAttributeRequest, GetSensorAttributeResponse>(
               [](Card&, const GetSensorAttributeRequest& q, GetSensorAttributeResponse& r, TimePoint) {
                 r.set_name(fmt::format("{}{}", sensorLists[static_cast<std::size_t>(q.type())], q.channel()));
                 r.set_minimum(q.type() == SENSOR_TYPE_TEMPERATURE ? -40 : 0);
                 r.set_maximum(q.type() == SENSOR_TYPE_FAN_SPEED ? 5000 : 100);
               })},
      {re300::PIDGetDateTime, reading<GetDateTimeRequest, GetDateTimeResponse>(
               [](Card&, const GetDateTimeRequest&, GetDateTimeResponse& r, TimePoint) {
                 // The date comes from the host's clock in local time. The TimePoint argument is
                 // left unused because it belongs to the clock that drives the card, not to the
                 // calendar.
                 const std::time_t t = std::time(nullptr);
                 std::tm tm{};
                 ::localtime_r(&t, &tm);
                 // tm counts years from 1900 and months from 0, so March 2024 is held as 124 and 2
                 // and sent as 2024 and 3.
                 r.set_year(tm.tm_year + 1900);
                 r.set_month(tm.tm_mon + 1);
                 r.set_day(tm.tm_mday);
                 r.set_hour(tm.tm_hour);
                 r.set_minute(tm.tm_min);
                 r.set_seconds(tm.tm_sec);
               })},
      {re300::PIDGetSystemConfig, reading<GetSystemConfigRequest, GetSystemConfigResponse>(
                               [](Card& c, const GetSystemConfigRequest&, GetSystemConfigResponse& r, TimePoint) {
                                 r = c.systemConfig();
                               })},
      {re300::PIDSetUserParameter, parameters()},
      {re300::PIDGetControlCardStatus, reading<GetControlCardStatusRequest, GetControlCardStatusResponse>(
                                    [](Card& c, const GetControlCardStatusRequest&, GetControlCardStatusResponse& r,
                                       TimePoint now) { r = c.status(now); })},
      {re300::PIDSetPowerRelayDriveStatus,
       command<SetPowerRelayDriveStatusRequest>([](Card& c, const SetPowerRelayDriveStatusRequest& q, TimePoint now) {
         // The request names no channel; the identifier alone selects the relay. Here, unlike in
         // PIDSetRelay, the sender chooses between manual and automatic control.
         return c.setRelay(powerIndex, q.status(), q.is_manual(), now);
       })},
      {re300::PIDSetHeaterRelayDriveStatus,
       command<SetHeaterRelayDriveStatusRequest>([](Card& c, const SetHeaterRelayDriveStatusRequest& q, TimePoint now) {
         return c.setRelay(heaterIndex, q.status(), q.is_manual(), now);
       })},
      {re300::PIDSetLuminancePwmDriveStatus, command<SetLuminancePwmDriveStatusRequest>(
               [](Card& c, const SetLuminancePwmDriveStatusRequest& q, TimePoint) {
                 // Only is_manual decides whether a value is passed, so a status of 0 with
                 // is_manual true sets the drive to 0 instead of sending nullopt as
                 // PIDDebugSetLuminance does.
                 return c.setLuminanceDrive(q.is_manual() ? std::optional<float>(q.status()) : std::nullopt);
               })},
      {re300::PIDSetFanAutoPwmControl, parameters({{"start_temperature", "start_run_temperature"}, {"max_temperature", "max_speed_temperature"}})},
      {re300::PIDGetFanAutoPwmControl, reading<GetFanAutoPwmControlRequest, GetFanAutoPwmControlResponse>(
               [](Card& c, const GetFanAutoPwmControlRequest&, GetFanAutoPwmControlResponse& r, TimePoint now) {
                 const auto p = c.userParameters(now);
                 // Reads back the two parameters that PIDSetFanAutoPwmControl writes through its
                 // renames. Both mappings must change together, or a value that was set would not
                 // be read back.
                 r.set_start_temperature(p.start_run_temperature());
                 r.set_max_temperature(p.max_speed_temperature());
               })},
      {re300::PIDGetSystemAddress, reading<GetSystemAddressRequest, GetSystemAddressResponse>(
               [](Card& c, const GetSystemAddressRequest&, GetSystemAddressResponse& r, TimePoint) {
                 const auto s = c.systemConfig();
                 r.set_address(c.settings().address);
                 r.set_name(s.device_name());
                 r.set_uuid(s.device_uuid());
               })},
      {re300::PIDGetSlaveList, reading<GetSlaveListRequest, GetSlaveListResponse>(
               [](Card& c, const GetSlaveListRequest&, GetSlaveListResponse& r, TimePoint) {
                 const auto s = c.systemConfig();
                 // The card lists itself as the only slave, with the same address, name and uuid
                 // that PIDGetSystemAddress reports.
                 MsgSlaveDevice* self = r.add_slave();
                 self->set_address(c.settings().address);
                 self->set_name(s.device_name());
                 self->set_uuid(s.device_uuid());
               })},
      {re300::PIDGetLogStatusInfo, reading<GetLogStatusInfoRequest, GetLogStatusInfoResponse>(
               [](Card&, const GetLogStatusInfoRequest&, GetLogStatusInfoResponse& r, TimePoint) {
                 // These values are constants and do not depend on the card's state.
                 r.set_result(true);
                 r.set_item_size(32);
                 r.set_record_items(12);
                 r.set_start_address(0x10000);
               })},
      {re300::PIDGetSlaveShare, reading<GetSlaveShareRequest, GetSlaveShareResponse>(
                             [](Card& c, const GetSlaveShareRequest&, GetSlaveShareResponse& r, TimePoint now) {
                               r = c.share(now);
                             })},
      {re300::PIDGetPowerSupply, reading<GetPowerSupplyRequest, GetPowerSupplyResponse>(
                              [](Card& c, const GetPowerSupplyRequest&, GetPowerSupplyResponse& r, TimePoint now) {
                                r = c.powerSupply(now);
                              })},
      {re300::PIDGetSystemInfo, reading<GetSystemInfoRequest, GetSystemInfoResponse>(
                             [](Card& c, const GetSystemInfoRequest&, GetSystemInfoResponse& r, TimePoint) {
                               r = c.systemInfo();
                             })},
  };
  return table;
}

void setResult(pb::Message& resp, bool value) {
  // A response type without a result field is left as it is.
  if (const pb::FieldDescriptor* f = re300::resultField(resp.GetDescriptor())) {
    resp.GetReflection()->SetBool(&resp, f, value);
  }
}

}  // namespace

std::string_view outcomeName(Outcome o) {
  switch (o) {
    case Outcome::answered: return "answered";
    case Outcome::refused: return "refused";
    case Outcome::rejected: return "rejected";
    case Outcome::ignored: return "ignored";
    case Outcome::dropped: return "dropped";
    case Outcome::unknown: return "unknown";
    case Outcome::malformed: return "malformed";
    case Outcome::otherAddress: return "other-address";
  }
  // Reached only for a value outside the enum. The switch has no default, which lets compilers
  // warn when a new Outcome is given no name.
  return "unknown";
}

Responder::Responder(const Options& opts)
    : address_(opts.address), reject_(opts.reject), drop_(opts.drop), ignore_(opts.ignore), delay_(opts.delay) {}

bool Responder::anyApplies(std::vector<Rule>& rules, std::int32_t pid, const pb::Message* req) {
  bool any = false;
  // applies stands to the left of || because the right side would be skipped once any is true, and
  // a second matching rule would then miss the request in its count.
  for (Rule& r : rules) any = r.applies(pid, req) || any;  // every rule counts the request
  return any;
}

// Here payload is the answer, not the request. The address is checked before any rule runs, so
// requests for other cards do not use up a rule's times or after count. The request in the result
// stays null, as there is no message to decode into.
Handled Responder::handleRaw(std::int32_t pid, std::int32_t address, std::string payload) {
  Handled h;
  if (address_ >= 0 && address != address_) {
    h.outcome = Outcome::otherAddress;
    return h;
  }
  // A read has nothing to carry out, so an ignore rule changes nothing; reject
  // rules are refused at start-up (there is no result field to refuse with).
  (void)anyApplies(ignore_, pid, nullptr);
  const bool dropped = anyApplies(drop_, pid, nullptr);
  for (Rule& r : delay_) {
    // With several matching rules the longest delay wins; delays are not added up. The loop has no
    // early exit, so every delay rule sees the request.
    if (r.applies(pid, nullptr)) h.delay = std::max(h.delay, r.by);
  }
  if (dropped) {
    h.outcome = Outcome::dropped;
    return h;
  }
  h.outcome = Outcome::answered;
  h.response = std::move(payload);
  return h;
}

Handled Responder::handle(Card& card, std::int32_t pid, std::int32_t address, std::string_view payload,
                          TimePoint now) {
  Handled h;
  // Raw reads are settled before the schema is consulted, and their request payload is never
  // looked at, so they cannot end as malformed.
  if (std::optional<std::string> raw = rawRead(pid)) return handleRaw(pid, address, std::move(*raw));
  const pb::Descriptor* responseType = re300::responseForRequest(pid);
  if (responseType != nullptr) {
    h.request = re300::newMessage(re300::messageForPID(pid));
    // unmarshal returns an error, so a true condition means failure. The request pointer is
    // already set by then and stays set in the result, so callers must judge by the outcome and
    // not by the pointer.
    if (re300::unmarshal(payload, *h.request)) {
      h.outcome = Outcome::malformed;
      return h;
    }
  }
  // A negative address_ accepts every address. As this check follows decoding but precedes the one
  // for unknown identifiers, a broken payload for another card is malformed, while an unknown
  // identifier for another card is other-address.
  if (address_ >= 0 && address != address_) {
    h.outcome = Outcome::otherAddress;
    return h;
  }
  if (responseType == nullptr) {
    h.outcome = Outcome::unknown;
    return h;
  }

  // All rule kinds are evaluated before any of them takes effect. Testing them only where they are
  // used would let a matching reject rule keep the ignore and drop rules from counting the
  // request.
  const bool rejected = anyApplies(reject_, pid, h.request.get());
  const bool ignored = anyApplies(ignore_, pid, h.request.get());
  const bool dropped = anyApplies(drop_, pid, h.request.get());
  for (Rule& r : delay_) {
    if (r.applies(pid, h.request.get())) h.delay = std::max(h.delay, r.by);
  }

  std::unique_ptr<pb::Message> response = re300::newMessage(responseType);
  h.outcome = Outcome::answered;
  // An identifier of the schema without a table entry leaves handler null and gets the plain
  // answer.
  const auto it = handlers().find(pid);
  const Handler* handler = it != handlers().end() ? &it->second : nullptr;
  // A request the card cannot carry over to its handler, or whose answer it
  // cannot carry back, goes unanswered, as a request that does not decode.
  if (handler != nullptr && handler->read) {
    // Reads run whatever the reject and ignore rules say, so a rejected read still carries its
    // readings, with only its result turned to false.
    if (base::Error err = handler->read(card, *h.request, *response, now)) {
      h.outcome = Outcome::malformed;
      return h;
    }
  }
  // Reject is tested before ignore, so it wins when both match. In either case act is not called
  // and the card stays unchanged.
  if (rejected) {
    h.outcome = Outcome::rejected;
  } else if (ignored) {
    h.outcome = Outcome::ignored;
  } else if (handler != nullptr && handler->act) {
    const base::Result<bool> accepted = handler->act(card, *h.request, now);
    // Two levels are checked: no value means that the request did not carry over and gets no
    // answer, while a value of false means that the card refused it, which is answered.
    if (!accepted) {
      h.outcome = Outcome::malformed;
      return h;
    }
    if (!*accepted) h.outcome = Outcome::refused;
  }
  // An accepted command's result is set nowhere else in this function, so it comes from these
  // defaults. The refusal must be written afterwards to replace that value.
  re300::fillRequiredDefaults(*response);
  if (h.outcome == Outcome::rejected || h.outcome == Outcome::refused) setResult(*response, false);

  // Tested last, so the command has already acted on the card. It also overrides the other
  // outcomes: a request that is both rejected and dropped is reported as dropped, and the card is
  // unchanged.
  if (dropped) {
    h.outcome = Outcome::dropped;
    return h;
  }
  auto bytes = re300::marshal(*response);
  // If serializing fails the response stays empty while the outcome keeps its value, so whether
  // there is something to send is told by response.
  if (bytes) h.response = std::move(*bytes);
  return h;
}

}  // namespace re300sim
