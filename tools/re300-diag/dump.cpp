#include "tools/re300-diag/dump.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "internal/handback/summary.h"
#include "internal/base/number_form.h"
#include "internal/base/timestamp.h"
#include "internal/re300/catalogue.h"
#include "internal/opening/opening.h"
#include "internal/re300/command_ids.h"
#include "proto/re300/re300.pb.h"
#include "tools/re300-diag/card.h"
#include "tools/re300-diag/fields.h"
#include "tools/re300-diag/json.h"
#include "tools/re300-diag/meaning.h"
#include "tools/re300-diag/options.h"
#include "tools/re300-diag/read.h"
#include "tools/re300-diag/reads.h"
#include "tools/re300-diag/verdict.h"
#include "tools/re300-diag/request.h"

#ifndef RE300_DIAG_VERSION
#define RE300_DIAG_VERSION "unknown"
#endif

namespace re300diag {

namespace pb = google::protobuf;
namespace gen = com::protobuf::gen;

namespace {

// How many values the list field named list of status holds: at least one,
// since channel 0 is asked for even when none is reported. A name that the
// status message has no list of is a fault of this table, never a card's.
base::Result<int> count(const pb::Message& status, const char* list) {
  const pb::FieldDescriptor* f = status.GetDescriptor()->FindFieldByName(list);
  if (f == nullptr || !f->is_repeated()) {
    return std::unexpected(base::newError(fmt::format("{} has no list {}", status.GetDescriptor()->name(), list)));
  }
  return std::max(status.GetReflection()->FieldSize(status, f), 1);
}

}  // namespace

base::Result<ChannelCounts> countsOf(const pb::Message& status) {
  ChannelCounts c;
  const std::pair<int ChannelCounts::*, const char*> lists[] = {
      {&ChannelCounts::temperature, "temperature_sensor"},
      {&ChannelCounts::humidity, "hummidy_sensor"},
      {&ChannelCounts::luminance, "luminance_sensor"},
      {&ChannelCounts::brightness, "brightness_sensor"},
      {&ChannelCounts::fanSpeed, "fan_speed_sensor"},
      {&ChannelCounts::vibration, "virbration_sensor"},
      {&ChannelCounts::door, "door_sensor"},
      {&ChannelCounts::glass, "glass_sensor"},
      {&ChannelCounts::relayDrive, "relay_drive"},
      {&ChannelCounts::luminanceDrive, "luminance_pwm_drive"},
      {&ChannelCounts::fanDrive, "fan_pwm_drive"},
  };
  for (const auto& [member, list] : lists) {
    auto n = count(status, list);
    if (!n) return std::unexpected(n.error());
    c.*member = *n;
  }
  return c;
}

namespace {

// Adds one read per channel from 0 to n - 1, with the assignments of also ahead of the channel's.
// With also = {"type=DRIVE_TYPE_RELAY"}, field "channel" and n = 2, the second read is
// {"type=DRIVE_TYPE_RELAY", "channel=1"}.
void perChannel(std::vector<PlannedRead>& plan, std::int32_t pid, const std::string& field, int n,
                const std::vector<std::string>& also = {}) {
  for (int ch = 0; ch < n; ++ch) {
    std::vector<std::string> a = also;
    a.push_back(fmt::format("{}={}", field, ch));
    plan.push_back({pid, std::move(a)});
  }
}

int total(const ChannelCounts& c) { return c.relayDrive + c.luminanceDrive + c.fanDrive; }

std::string hostName() {
  // The zeroed buffer and the length one short of it keep a terminating zero at the end, even
  // where a long host name is cut off.
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return "";
  return name.data();
}

std::string now() { return base::formatLocalTimestamp(std::chrono::system_clock::now()); }

// The run's details, for telling one dump from another.
Json runDetails(const std::vector<std::string>& args, const Card& card, const std::string& started) {
  Json line = Json::array().push(Json::text("re300-diag")).push(Json::text("dump"));
  for (const std::string& a : args) line.push(Json::text(a));
  return Json::object()
      .set("program_version", Json::text(RE300_DIAG_VERSION))
      .set("command_line", std::move(line))
      .set("port", Json::text(opening::portWords(card.settings)))
      .set("baud", Json::integer(card.settings.Baud))
      .set("address", Json::integer(card.settings.Address))
      .set("timeout", Json::text(base::formatDuration(card.timeout())))
      .set("host", Json::text(hostName()))
      .set("started", Json::text(started));
}

// The card's identity from its system configuration (47), as the client
// maps it (the parameter version's bit pattern kept), and the firmware's
// version (1025) where it was answered.
gen::GetSystemConfigResponse systemConfig(const pb::Message& config) {
  gen::GetSystemConfigResponse r;
  // The dynamic message and the generated one share the schema.
  if (!r.ParsePartialFromString(config.SerializePartialAsString())) r.Clear();
  return r;
}

Json identity(const pb::Message& config, std::optional<std::int32_t> firmware) {
  const gen::GetSystemConfigResponse r = systemConfig(config);
  Json card = Json::object()
                  .set("device_name", Json::text(r.device_name()))
                  .set("device_id", Json::text(hex(r.device_uuid())))
                  .set("parameter_version", Json::integer(static_cast<std::int32_t>(r.param_version())))
                  .set("compiled_date", Json::text(r.compiled_date()))
                  .set("compiled_time", Json::text(r.compiled_time()));
  if (firmware) card.set("firmware_version", Json::integer(*firmware));
  return card;
}

// The reads of the document, made through reads and recorded in order.
class Recorder {
 public:
  Recorder(Card& card, Reads& reads) : card_(card), reads_(reads) {}

  // Makes the read and records it: its request, when it started and how
  // long it took, and its response (refused where the card refused it) or
  // its error; a read not made because the card was unreachable is recorded
  // as not read (or skipped). Returns whether the card answered.
  bool read(ReadRequest& r) {
    const std::string at = now();
    const base::Clock::time_point start = base::Clock::now();
    base::Error err = reads_.read(r.label(), r.pid(), [&](const base::Context& ctx) {
      return card_.link.reader().DiagnosticRead(ctx, r.pid(), r.request(), r.response());
    });
    lastError_ = err;
    // To the microsecond: most reads take less than a millisecond.
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(base::Clock::now() - start);
    Json entry = Json::object().set("request", requestJson(r));
    if (base::errorIs(err, ErrNotRead)) {
      entries_.push(entry.set(base::errorIs(err, ErrSkipped) ? "skipped" : "not_read", Json::boolean(true)));
      return false;
    }
    entry.set("at", Json::text(at)).set("took", Json::text(base::formatDuration(took)));
    if (err) {
      entries_.push(entry.set("error", Json::text(err.text())));
      return false;
    }
    if (rejected(r)) reads_.refused();
    Json done = readJson(r, probeFaulty_);
    for (const char* member : {"response", "refused"}) {
      if (const Json* m = done.find(member)) entry.set(member, *m);
    }
    entries_.push(std::move(entry));
    return true;
  }

  Json take() { return std::move(entries_); }
  // Why the last read got no answer; none when it was answered.
  const base::Error& lastError() const { return lastError_; }
  // The status's fault flag for the DS18B20 probe, beside which the probe's
  // own read is noted.
  void probeFlag(std::optional<bool> faulty) { probeFaulty_ = faulty; }

 private:
  Card& card_;
  Reads& reads_;
  Json entries_ = Json::array();
  base::Error lastError_;
  std::optional<bool> probeFaulty_;
};

// One of the reads made before the plan, with its defaults, and what came
// of it.
struct FirstRead {
  ReadRequest request;
  bool answered = false;
  base::Error err;
};

base::Result<FirstRead> readFirst(Recorder& recorder, std::int32_t pid) {
  ReadRequest r = ReadRequest::forPID(pid);
  if (base::Error err = r.setFields({})) return std::unexpected(err);
  const bool answered = recorder.read(r);
  return FirstRead{std::move(r), answered, recorder.lastError()};
}

// The status's fault flag for the DS18B20 probe, when it sent one.
std::optional<bool> probeFlagOf(const pb::Message& status) {
  const pb::FieldDescriptor* f = status.GetDescriptor()->FindFieldByName("temperature_valid");
  if (f == nullptr || status.GetReflection()->FieldSize(status, f) <= static_cast<int>(probeChannel)) return std::nullopt;
  return status.GetReflection()->GetRepeatedBool(status, f, static_cast<int>(probeChannel));
}

// A missing field or one of another type reads as 0, which logBlocks takes as no records or no
// record size and answers with the single read at offset 0.
std::uint32_t unsignedField(const pb::Message& m, const char* name) {
  const pb::FieldDescriptor* f = m.GetDescriptor()->FindFieldByName(name);
  return f != nullptr && f->cpp_type() == pb::FieldDescriptor::CPPTYPE_UINT32 ? m.GetReflection()->GetUInt32(m, f) : 0;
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
      case re300::PIDGetTemperature: perChannel(plan, pid, "ch", c.temperature); break;
      case re300::PIDGetHumidity: perChannel(plan, pid, "ch", c.humidity); break;
      case re300::PIDGetLuminance: perChannel(plan, pid, "ch", c.luminance); break;
      case re300::PIDGetSpeed: perChannel(plan, pid, "ch", c.fanSpeed); break;
      case re300::PIDGetSensorStatus:
        for (const auto& [type, n] : sensors) plan.push_back({pid, {fmt::format("type={}", type)}});
        break;
      case re300::PIDGetDriveAttribute:
        for (const auto& [type, n] : drives) perChannel(plan, pid, "channel", n, {fmt::format("type={}", type)});
        break;
      case re300::PIDGetDriveStatus:
        for (const auto& [type, n] : drives) plan.push_back({pid, {fmt::format("type={}", type)}});
        break;
      case re300::PIDGetSensorAttribute:
        for (const auto& [type, n] : sensors) perChannel(plan, pid, "channel", n, {fmt::format("type={}", type)});
        break;
      case re300::PIDGetSensorNtcConfig: perChannel(plan, pid, "channel", c.temperature); break;
      case re300::PIDGetAutoRunEntry: perChannel(plan, pid, "channel", total(c)); break;
      case re300::PIDGetLogItemData: plan.push_back(logBlocks(0, 0).front()); break;  // walked as the log status says
      case re300::PIDGetMesterShare:
      case re300::PIDGetSlaveShare: plan.push_back({pid, {fmt::format("address={}", address)}}); break;
      // Read first: the identity and the firmware for the card member, the
      // status for the channel counts.
      case re300::PIDGetSystemConfig:
      case re300::PIDGetSystemInfo:
      case re300::PIDGetControlCardStatus: break;
      default: plan.push_back({pid, {}});
    }
  }
  return plan;
}

std::vector<PlannedRead> logBlocks(std::uint32_t records, std::uint32_t itemSize) {
  constexpr std::uint64_t blockBytes = 512;
  const std::uint64_t perBlock = itemSize == 0 ? 0 : std::max<std::uint64_t>(1, blockBytes / itemSize);
  std::vector<PlannedRead> blocks;
  if (perBlock == 0 || records == 0) return {{re300::PIDGetLogItemData, {"offset=0"}}};
  for (std::uint64_t first = 0; first < records && blocks.size() < maxLogReads; first += perBlock) {
    const std::uint64_t items = std::min<std::uint64_t>(perBlock, records - first);
    blocks.push_back({re300::PIDGetLogItemData, {fmt::format("offset={}", first * itemSize), fmt::format("length={}", items * itemSize)}});
  }
  return blocks;
}

base::Error runDump(const std::vector<std::string>& args, std::ostream& output) {
  Options o;
  base::FlagSet fs("dump");
  defineFlags(fs, o);
  if (base::Error err = fs.parseFlagsAlone(args)) return err;
  auto card = openCard(o);
  if (!card) return card.error();
  const std::string started = now();

  Json doc = Json::object();
  doc.set("program", Json::text("re300-diag"));
  doc.set("version", Json::text(RE300_DIAG_VERSION));
  doc.set("time", Json::text(started));
  doc.set("run", runDetails(args, *card, started));

  // The identity, the firmware and the status come first: the card member
  // holds what they answered whatever happens later, and the status's lists
  // tell how many channels the plan reads.
  Reads reads(*card, 3);
  Recorder recorder(*card, reads);
  auto config = readFirst(recorder, re300::PIDGetSystemConfig);
  if (!config) return config.error();
  auto firmware = readFirst(recorder, re300::PIDGetSystemInfo);
  if (!firmware) return firmware.error();
  auto status = readFirst(recorder, re300::PIDGetControlCardStatus);
  if (!status) return status.error();
  ChannelCounts counts;
  if (status->answered) {
    auto read = countsOf(status->request.schemaResponse());
    if (!read) return read.error();
    counts = *read;
  }
  if (status->answered) recorder.probeFlag(probeFlagOf(status->request.schemaResponse()));
  if (config->answered) {
    std::optional<std::int32_t> version;
    if (firmware->answered) {
      const pb::Message& m = firmware->request.schemaResponse();
      version = m.GetReflection()->GetInt32(m, m.GetDescriptor()->FindFieldByName("version"));
    }
    doc.set("card", identity(config->request.schemaResponse(), version));
  } else {
    doc.set("card", Json::object().set("error", Json::text(config->err.text())));
  }

  const std::vector<PlannedRead> plan = dumpPlan(counts, card->settings.Address);
  reads.plan(static_cast<int>(plan.size()));
  std::vector<PlannedRead> log = logBlocks(0, 0);
  for (const PlannedRead& p : plan) {
    // The log is read block by block as far as the log status said.
    const std::vector<PlannedRead> one = {p};
    const std::vector<PlannedRead>& these = p.pid == re300::PIDGetLogItemData ? log : one;
    if (p.pid == re300::PIDGetLogItemData) reads.plan(static_cast<int>(log.size()) - 1);
    for (const PlannedRead& q : these) {
      ReadRequest r = ReadRequest::forPID(q.pid);
      if (base::Error err = r.setFields(q.assignments)) return err;
      if (!recorder.read(r) || !r.hasSchema()) continue;
      const pb::Message& m = r.schemaResponse();
      if (q.pid == re300::PIDGetLogStatusInfo) log = logBlocks(unsignedField(m, "record_items"), unsignedField(m, "item_size"));
    }
  }
  // envobench's hand-back records of this card (by the identity it told,
  // else by its link), read only, when there are any.
  handback::CardIdentity told;
  if (config->answered) {
    const gen::GetSystemConfigResponse r = systemConfig(config->request.schemaResponse());
    told = handback::identityOf(r.device_uuid(), r.device_name());
  }
  if (const auto records = handback::summarizeRecords(reachedCard(*card, told)); !records.empty()) {
    Json list = Json::array();
    for (const handback::RecordSummary& r : records) {
      list.push(Json::object()
                    .set("file", Json::text(r.file))
                    .set("state", Json::text(r.state))
                    .set("text", Json::text(r.text)));
    }
    doc.set("handback_records", list);
  }
  doc.set("reads", recorder.take());
  Json run = *doc.find("run");
  doc.set("run", run.set("ended", Json::text(now())));
  doc.set("summary", tallyJson(reads.tally()));
  output << doc.dump() << "\n";
  return reads.verdict();
}

}  // namespace re300diag
