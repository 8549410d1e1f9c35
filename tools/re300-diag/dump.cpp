#include "tools/re300-diag/dump.h"

#include <chrono>

#include <fmt/format.h>

#include "internal/base/number_form.h"
#include "internal/base/timestamp.h"
#include "internal/re300/catalogue.h"
#include "internal/re300/command_ids.h"
#include "tools/re300-diag/card.h"
#include "tools/re300-diag/fields.h"
#include "tools/re300-diag/json.h"
#include "tools/re300-diag/options.h"
#include "tools/re300-diag/read.h"
#include "tools/re300-diag/request.h"

#ifndef RE300_DIAG_VERSION
#define RE300_DIAG_VERSION "unknown"
#endif

namespace re300diag {

namespace pb = google::protobuf;

namespace {

int count(const pb::Message& status, const char* list) {
  const pb::FieldDescriptor* f = status.GetDescriptor()->FindFieldByName(list);
  const int n = f != nullptr ? status.GetReflection()->FieldSize(status, f) : 0;
  return n > 0 ? n : 1;  // channel 0 is asked for even when none is reported
}

ChannelCounts countsOf(const pb::Message& status) {
  return ChannelCounts{
      .temperature = count(status, "temperature_sensor"),
      .humidity = count(status, "hummidy_sensor"),
      .luminance = count(status, "luminance_sensor"),
      .brightness = count(status, "brightness_sensor"),
      .fanSpeed = count(status, "fan_speed_sensor"),
      .vibration = count(status, "virbration_sensor"),
      .door = count(status, "door_sensor"),
      .glass = count(status, "glass_sensor"),
      .relayDrive = count(status, "relay_drive"),
      .luminanceDrive = count(status, "luminance_pwm_drive"),
      .fanDrive = count(status, "fan_pwm_drive"),
  };
}

void perChannel(std::vector<PlannedRead>& plan, std::int32_t pid, const std::string& field, int n,
                const std::vector<std::string>& also = {}) {
  for (int ch = 0; ch < n; ++ch) {
    std::vector<std::string> a = also;
    a.push_back(fmt::format("{}={}", field, ch));
    plan.push_back({pid, std::move(a)});
  }
}

// One read as the document records it.
Json recorded(ReadRequest& r, const base::Error& err) {
  if (!err) return readJson(r);
  return Json::object().set("request", requestJson(r)).set("error", Json::text(err.text()));
}

Json identity(const base::Result<re300::SystemInfo>& system) {
  if (!system) return Json::object().set("error", Json::text(system.error().text()));
  const std::string id(system->DeviceID.begin(), system->DeviceID.end());
  return Json::object()
      .set("device_name", Json::text(system->DeviceName))
      .set("device_id", Json::text(hex(id)))
      .set("parameter_version", Json::integer(system->Version))
      .set("compiled_date", Json::text(system->CompiledDate))
      .set("compiled_time", Json::text(system->CompiledTime));
}

}  // namespace

std::vector<PlannedRead> dumpPlan(const ChannelCounts& c, std::int32_t address) {
  const std::vector<std::pair<const char*, int>> sensors = {
      {"SENSOR_TYPE_TEMPERATURE", c.temperature}, {"SENSOR_TYPE_HUMIDITY", c.humidity},
      {"SENSOR_TYPE_LUMINANCE", c.luminance},     {"SENSOR_TYPE_BRIGHTNESS", c.brightness},
      {"SENSOR_TYPE_VIBRATE", c.vibration},       {"SENSOR_TYPE_OPENDOOR", c.door},
      {"SENSOR_TYPE_GLASS", c.glass},             {"SENSOR_TYPE_FAN_SPEED", c.fanSpeed}};
  const std::vector<std::pair<const char*, int>> drives = {
      {"DRIVE_TYPE_FAN_SPEED", c.fanDrive}, {"DRIVE_TYPE_LUMINANCE", c.luminanceDrive}, {"DRIVE_TYPE_RELAY", c.relayDrive}};
  std::vector<PlannedRead> plan;
  for (std::int32_t pid : re300::diagnosticReadOnlyPIDs) {
    switch (pid) {
      case 1: perChannel(plan, pid, "ch", c.temperature); break;
      case 3: perChannel(plan, pid, "ch", c.humidity); break;
      case 5: perChannel(plan, pid, "ch", c.luminance); break;
      case 7: perChannel(plan, pid, "ch", c.fanSpeed); break;
      case 25:
        for (const auto& [type, n] : sensors) plan.push_back({pid, {fmt::format("type={}", type)}});
        break;
      case 31:
        for (const auto& [type, n] : drives) perChannel(plan, pid, "channel", n, {fmt::format("type={}", type)});
        break;
      case 35:
        for (const auto& [type, n] : drives) plan.push_back({pid, {fmt::format("type={}", type)}});
        break;
      case 39:
        for (const auto& [type, n] : sensors) perChannel(plan, pid, "channel", n, {fmt::format("type={}", type)});
        break;
      case 43: perChannel(plan, pid, "channel", c.temperature); break;
      case 87:
      case 89: plan.push_back({pid, {fmt::format("address={}", address)}}); break;
      case re300::PIDGetControlCardStatus: break;  // read first, for the channel counts
      default: plan.push_back({pid, {}});
    }
  }
  return plan;
}

base::Error runDump(const std::vector<std::string>& args, std::ostream& output) {
  Options o;
  base::FlagSet fs("dump");
  defineFlags(fs, o);
  if (base::Error err = fs.parse(args)) return err;
  if (!fs.args().empty()) return base::newError(fmt::format("unexpected arguments: {}", base::listForm(fs.args())));
  auto card = openCard(o);
  if (!card) return card.error();
  const base::Context ctx = base::Context::background();

  Json doc = Json::object();
  doc.set("program", Json::text("re300-diag"));
  doc.set("version", Json::text(RE300_DIAG_VERSION));
  doc.set("time", Json::text(base::formatLocalTimestamp(std::chrono::system_clock::now())));
  doc.set("card", identity(card->client->SystemInfo(ctx)));

  Json reads = Json::array();
  auto status = ReadRequest::resolve(std::to_string(re300::PIDGetControlCardStatus));
  if (!status) return status.error();
  if (base::Error err = status->setFields({})) return err;
  const auto read = [&](ReadRequest& r) {
    base::Error err = card->client->DiagnosticRead(ctx, r.pid(), r.request(), r.response());
    if (err) err = readFailed(err, r.label(), r.pid());
    reads.push(recorded(r, err));
    return err;
  };
  const ChannelCounts counts = read(*status) ? ChannelCounts{} : countsOf(status->schemaResponse());
  for (const PlannedRead& p : dumpPlan(counts, card->settings.Address)) {
    auto r = ReadRequest::resolve(std::to_string(p.pid));
    if (!r) return r.error();
    if (base::Error err = r->setFields(p.assignments)) return err;
    base::ignoreError(read(*r));
  }
  base::ignoreError(card->client->Close());
  doc.set("reads", std::move(reads));
  output << doc.dump() << "\n";
  return base::Error();
}

}  // namespace re300diag
