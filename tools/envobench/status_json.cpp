/*
 * Sends one status request through the card's diagnostic caller and prints the answer as a single
 * line of JSON. The response is used twice: converted to a re300::Status it supplies the relays,
 * fans and read time, while the fault flags come straight from the raw message. Output is written
 * only after the read has succeeded, so a failure leaves the stream untouched.
 */
#include "tools/envobench/status_json.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "internal/base/timestamp.h"
#include "internal/re300/command_ids.h"
#include "tools/envobench/format.h"

#ifndef ENVOBENCH_VERSION
// Used when the build does not define the version; it ends up in the object's version member.
#define ENVOBENCH_VERSION "unknown"
#endif

namespace envobench {

namespace {

using base::Json;
using Response = com::protobuf::gen::GetControlCardStatusResponse;
using FlagList = google::protobuf::RepeatedField<bool>;

// The fault flag lists of the status response under the names re300-diag
// gives the kinds of reading.
struct FlagKind {
  std::string_view name;
  // A pointer to the response's accessor for one list, so that a single loop can read every kind.
  // Despite the accessors' names, true marks a reading as not valid.
  const FlagList& (Response::*flags)() const;
};

// The count must match the rows: a larger one would compile but add entries with a null accessor,
// which faultFlagsJson would call.
constexpr std::array<FlagKind, 9> flagKinds = {{
    {"temperature", &Response::temperature_valid},
    {"humidity", &Response::hummidy_valid},
    {"luminance", &Response::luminance_valid},
    {"brightness", &Response::brightness_valid},
    {"fan_speed", &Response::fan_speed_valid},
    {"vibration", &Response::virbration_valid},
    {"door", &Response::door_valid},
    {"glass", &Response::glass_valid},
    {"extern_control", &Response::extern_control_valid},
}};

Json relayJson(const re300::Status& s, int index) {
  Json r = Json::object();
  // Channels count from 1, so index 0 is channel 1.
  r.set("channel", Json::integer(index + 1));
  r.set("state", Json::text(relayValue(s.RelayDrive, static_cast<std::size_t>(index))));
  // A card with fewer relays gets no drive member at all, whereas a fan's missing value is written
  // as null.
  if (static_cast<std::size_t>(index) < s.RelayDrive.size()) {
    r.set("drive", Json::real(s.RelayDrive[static_cast<std::size_t>(index)]));
  }
  return r;
}

// Fan i of the status: a fan is there when the card reports its speed or
// its drive; a part it leaves out is null.
Json fanJson(const re300::Status& s, std::size_t i) {
  Json speed = Json::object();
  if (i < s.FanSpeed.size()) {
    speed.set("value", Json::real(s.FanSpeed[i].Value)).set("valid", Json::boolean(s.FanSpeed[i].Valid));
  } else {
    speed.set("value", Json()).set("valid", Json::boolean(false));
  }
  speed.set("unit", Json::text("rpm"));
  Json drive = Json::object();
  drive.set("value", i < s.FanPWM.size() ? Json::real(s.FanPWM[i]) : Json()).set("unit", Json::text("%"));
  return Json::object()
      .set("fan", Json::natural(i + 1))
      .set("speed", std::move(speed))
      .set("drive", std::move(drive));
}

Json faultFlagsJson(const Response& response) {
  Json flags = Json::object();
  flags.set("meaning", Json::text(faultFlagsMeaning));
  for (const FlagKind& kind : flagKinds) {
    Json list = Json::array();
    for (bool f : (response.*kind.flags)()) list.push(Json::boolean(f));
    flags.set(kind.name, std::move(list));
  }
  return flags;
}

}  // namespace

Json statusJson(const Response& response, const re300::Status& status, std::string_view port) {
  Json fans = Json::array();
  // The longer list decides: two speeds and one drive give two fans, the second with a null drive.
  const std::size_t fanCount = std::max(status.FanSpeed.size(), status.FanPWM.size());
  for (std::size_t i = 0; i < fanCount; ++i) fans.push(fanJson(status, i));
  const auto readAt = std::chrono::time_point_cast<std::chrono::nanoseconds>(status.ReadAt);
  return Json::object()
      .set("time", Json::text(base::formatLocalTimestamp(readAt)))
      .set("port", Json::text(port))
      .set("version", Json::text(ENVOBENCH_VERSION))
      .set("relays", Json::object()
                         .set("heater", relayJson(status, re300::RelayHeaterIndex))
                         .set("power", relayJson(status, re300::RelayPowerIndex)))
      .set("fans", std::move(fans))
      .set("fault_flags", faultFlagsJson(response));
}

base::Error printStatusJson(const base::Context& ctx, const opening::Link& card, std::ostream& output) {
  // Null when the client offers no diagnostic reads; the command then fails before anything is
  // sent.
  re300::ReadOnlyDiagnosticCaller* diag = card.diagnostics();
  if (diag == nullptr) return base::newError("RE300 client does not support diagnostic reads");
  const com::protobuf::gen::GetControlCardStatusRequest request;
  Response response;
  if (base::Error err = diag->DiagnosticRead(ctx, re300::PIDGetControlCardStatus, request, response)) return err;
  // The clock is read once the response is in, so the time is that of the answer, not of the
  // request.
  const re300::Status status = re300::statusFromProto(response, std::chrono::system_clock::now());
  output << statusJson(response, status, card.portName()).dump() << "\n";
  output.flush();
  return base::Error();
}

}  // namespace envobench
