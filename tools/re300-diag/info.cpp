/*
 * Reads six sections from the card, one after another, into a CardInfo, and shows that record as a
 * table, a JSON document or one line per poll. readAll keeps each section as its value or its
 * error, so one failure leaves the other sections their own results. Every form of output goes
 * through collect, which feeds the record to Sections, and Sections builds the text rows and the
 * JSON side by side. Rendering needs no card, only a filled CardInfo. runInfo chooses between a
 * single run, which ends with the verdict of its Reads, and watching, which reads everything again
 * at each poll.
 */
#include "tools/re300-diag/info.h"

#include <algorithm>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "internal/handback/summary.h"
#include "internal/base/duration.h"
#include "internal/base/number_form.h"
#include "internal/base/quote.h"
#include "internal/base/timestamp.h"
#include "internal/re300/command_ids.h"
#include "tools/re300-diag/card.h"
#include "tools/re300-diag/fields.h"
#include "tools/re300-diag/json.h"
#include "tools/re300-diag/meaning.h"
#include "tools/re300-diag/options.h"
#include "tools/re300-diag/reads.h"
#include "tools/re300-diag/watch.h"

namespace re300diag {

namespace {

namespace gen = com::protobuf::gen;

// Shown in the text rows only; the JSON has null or an empty list in its place.
constexpr const char* notReported = "not reported";

// Collects each section's readings twice: as table rows and as a JSON member.
class Sections {
 public:
  // Closes the section before it and opens the next. It must come before any reading is added,
  // because readings set while section_ is empty get a row with no section name and never reach
  // the JSON.
  void begin(std::string name) {
    flush();
    section_ = std::move(name);
  }
  // The section could not be read.
  void failed(const base::Error& err) {
    // The row carries the section's bare name and is flagged as failed, which infoTable and
    // watchField both treat apart. The "error: " prefix must stay the same as the one watchField
    // strips.
    rows_.push_back({section_, "error: " + err.text(), true});
    current_.set("error", Json::text(err.text()));
  }

  void text(const std::string& key, std::string_view value) {
    // Quoted in the row, so that an empty or odd string can be seen as such; the JSON gets the raw
    // value and does its own escaping.
    rows_.push_back({section_ + "." + key, base::quote(value)});
    current_.set(key, Json::text(value));
  }
  void number(const std::string& key, std::int64_t value, std::string_view unit = "") {
    // The unit is part of the row's text, while the JSON keeps a bare number and lists the unit
    // under "units".
    rows_.push_back({section_ + "." + key, withUnit(fmt::format("{}", value), unit)});
    current_.set(key, Json::integer(value));
    addUnit(key, unit);
  }
  void real(const std::string& key, float value, std::string_view unit = "") {
    rows_.push_back({section_ + "." + key, withUnit(base::shortForm(value), unit)});
    current_.set(key, Json::real(value));
    addUnit(key, unit);
  }
  // For values that are words of this program or hex, shown without the quotes that text adds.
  void word(const std::string& key, const std::string& value) {
    rows_.push_back({section_ + "." + key, value});
    current_.set(key, Json::text(value));
  }
  // A reading the card does not report: one row, and null in JSON.
  void absent(const std::string& key) {
    rows_.push_back({section_ + "." + key, notReported});
    current_.set(key, Json());
  }

  // A list of readings: a row each, as meaning.h words them; a list the card
  // does not report has one row saying so and is empty in JSON.
  void readings(const std::string& key, const std::vector<ShownReading>& list) {
    Json json = Json::array();
    if (list.empty()) rows_.push_back({fmt::format("{}.{}", section_, key), notReported});
    for (std::size_t i = 0; i < list.size(); ++i) {
      rows_.push_back({fmt::format("{}.{}[{}]", section_, key, i), list[i].text()});
      json.push(list[i].json());
    }
    current_.set(key, std::move(json));
  }

  // Drive values by channel, each with its name where it has one.
  void floats(const std::string& key, const google::protobuf::RepeatedField<float>& list,
              std::string_view (*name)(std::size_t) = nullptr) {
    // The JSON list holds bare numbers by index; the names from the callback appear in the rows
    // only. A null callback, or an empty name for an index, leaves the value alone.
    Json json = Json::array();
    if (list.empty()) rows_.push_back({fmt::format("{}.{}", section_, key), notReported});
    for (int i = 0; i < list.size(); ++i) {
      std::string value = base::shortForm(list.Get(i));
      if (name != nullptr && !name(static_cast<std::size_t>(i)).empty()) {
        value += fmt::format(" ({})", name(static_cast<std::size_t>(i)));
      }
      rows_.push_back({fmt::format("{}.{}[{}]", section_, key, i), value});
      json.push(Json::real(list.Get(i)));
    }
    current_.set(key, std::move(json));
  }

  // Flushes first so that the last section is closed too, then returns a copy, which lets infoRows
  // call it on a temporary.
  std::vector<InfoRow> rows() {
    flush();
    return rows_;
  }
  // The reference points into this object, so a caller must keep the Sections alive while using
  // it. Calling it again, or after rows, adds nothing, because flush has cleared the section's
  // name.
  const Json& json() {
    flush();
    return all_;
  }

 private:
  void addUnit(const std::string& key, std::string_view unit) {
    // Readings without a unit are left out, and a section with no units at all gets no "units"
    // member.
    if (unit.empty()) return;
    units_.set(key, Json::text(unit));
    hasUnits_ = true;
  }
  // Moves the open section into all_ and resets the state for the next one. The rows are not
  // touched, since they run on across all sections.
  void flush() {
    if (!section_.empty()) {
      // Set last, so "units" follows the section's readings.
      if (hasUnits_) current_.set("units", units_);
      all_.set(section_, current_);
    }
    section_.clear();
    current_ = Json::object();
    units_ = Json::object();
    hasUnits_ = false;
  }

  // The open section's name; empty means that none is open and that flush has nothing to store.
  std::string section_;
  Json current_ = Json::object();
  Json units_ = Json::object();
  bool hasUnits_ = false;
  Json all_ = Json::object();
  std::vector<InfoRow> rows_;
};

// Any drive other than zero counts as closed, so 0.5 shows as "closed" just as 1 does.
std::string relayWord(float drive) { return drive != 0 ? "closed" : "open"; }

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  return hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The identifier goes in as a word because it is already hex; the names and dates come from the
// card and are quoted.
void addSystem(Sections& s, const re300::SystemInfo& system) {
  s.text("device_name", system.DeviceName);
  s.word("device_id", hexBytes(system.DeviceID));
  s.number("parameter_version", system.Version);
  s.text("compiled_date", system.CompiledDate);
  s.text("compiled_time", system.CompiledTime);
}

void addFirmware(Sections& s, const FirmwareInfo& f) {
  s.number("version", f.version);
  s.text("compiled_date", f.compiledDate);
  s.text("compiled_time", f.compiledTime);
}

// The parameters' two relays by their names: relay0 is HEATER's position,
// relay1 POWER's, as in the status response's relay list.
void addParameters(Sections& s, const re300::UserParameters& p) {
  s.number("fan_start_temperature", p.FanStartTemperature, "°C");
  s.number("fan_max_speed_temperature", p.FanMaxSpeedTemperature, "°C");
  s.number("heater_humidity_max", p.HeaterHumidityMax, "%");
  s.number("heater_temperature_min", p.HeaterTemperatureMin, "°C");
  s.number("breaker_humidity_max", p.BreakerHumidityMax, "%");
  s.number("breaker_temperature_max", p.BreakerTemperatureMax, "°C");
  s.word("relay0_heater", p.Relay0Closed ? "closed" : "open");
  s.word("relay1_power", p.Relay1Closed ? "closed" : "open");
}

void addPower(Sections& s, const PowerInfo& p) {
  const re300::PowerSupply& w = p.supply;
  // This row appears only on a refusal, ahead of the readings, which are still shown.
  if (p.refused) s.word("result", "refused: the card's result is false; the readings show as they read");
  // In seconds, as the card counts it and the dump shows it.
  s.number("worked_time", std::chrono::duration_cast<std::chrono::seconds>(w.WorkedDuration).count(), "s");
  // Shown without a unit, unlike the readings below it.
  s.real("power_consumption", w.PowerConsumption);
  s.real("main_voltage", w.MainVoltage, "V");
  s.real("main_current", w.MainCurrent, "A");
  s.real("main_power", w.MainPower, "W");
  s.real("sub_voltage", w.SubVoltage, "V");
  s.real("sub_current", w.SubCurrent, "A");
  s.real("sub_power", w.SubPower, "W");
}

void addSmoke(Sections& s, const std::vector<re300::Reading>& smoke) {
  std::vector<ShownReading> shown;
  // Smoke readings carry nothing beyond the reading itself, so the other three members stay empty.
  for (const re300::Reading& r : smoke) shown.push_back({r, "", "", ""});
  s.readings("smoke", shown);
}

// The two relays with names of their own come first, then the raw drive lists, so relay_heater and
// relay_power repeat entries of relay_drive as words.
void addStatus(Sections& s, const StatusInfo& st) {
  s.word("read_at", base::formatLocalTimestamp(st.readAt));
  for (const ReadingList& list : statusReadings(st.response)) s.readings(list.kind, list.readings);
  const auto& relays = st.response.relay_drive();
  const auto relay = [&](const std::string& key, int index) {
    // The card may send a shorter list than the index needs, and Get must not be called past its
    // end. With one entry, index 0 is shown and index 1 is reported as absent.
    if (relays.size() > index) {
      s.word(key, relayWord(relays.Get(index)));
    } else {
      s.absent(key);
    }
  };
  relay("relay_heater", re300::RelayHeaterIndex);
  relay("relay_power", re300::RelayPowerIndex);
  s.floats("relay_drive", relays, relayName);
  s.floats("luminance_pwm", st.response.luminance_pwm_drive());
  s.floats("fan_pwm", st.response.fan_pwm_drive());
}

// One section: its readings, or its error.
template <class T>
void add(Sections& s, std::string name, const Section<T>& section, void (*readings)(Sections&, const T&)) {
  // Begun before the outcome is looked at, so that an error is also filed under the section's
  // name.
  s.begin(std::move(name));
  if (section) {
    readings(s, *section);
  } else {
    s.failed(section.error());
  }
}

// What envobench's hand-back records of the card say was left under manual
// control (read only; nothing when there is none), so that a ticket tells it
// too.
void addHandBackRecords(Sections& s, const std::vector<handback::RecordSummary>& records) {
  // Returning before begin keeps an empty "handback" section out of the JSON.
  if (records.empty()) return;
  s.begin("handback");
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The index is part of the key, so the JSON has members such as "record[0]" and not an array.
    s.text(fmt::format("record[{}]", i), fmt::format("{}: {} ({})", records[i].state, records[i].text, records[i].file));
  }
}

// The order of these calls is the order of the rows and of the JSON members. firstError goes
// through the six card sections in the same order.
Sections collect(const CardInfo& info) {
  Sections s;
  add(s, "system", info.system, addSystem);
  add(s, "firmware", info.firmware, addFirmware);
  add(s, "parameters", info.parameters, addParameters);
  add(s, "power", info.power, addPower);
  add(s, "smoke", info.smoke, addSmoke);
  add(s, "status", info.status, addStatus);
  addHandBackRecords(s, info.handBack);
  return s;
}

// The number of section reads in readAll, handed to each Reads as its planned count; a section
// added there must be counted here. The hand-back records are not a read of the card and do not
// count.
constexpr int sectionCount = 6;

// One section's read through reads: its record, or its error.
template <class T>
Section<T> section(Reads& reads, std::string_view request, std::int32_t pid,
                   const std::function<base::Result<T>(const base::Context&)>& once) {
  // The callback can return only an Error, so the record leaves it through this variable.
  std::optional<T> value;
  base::Error err = reads.read(request, pid, [&](const base::Context& ctx) {
    auto r = once(ctx);
    if (!r) return r.error();
    value = std::move(*r);
    return base::Error();
  });
  if (err) return std::unexpected(err);
  // Needs read to return without an error only after a callback that succeeded, since value is set
  // nowhere else.
  return std::move(*value);
}

// A read by identifier into the schema's own message types.
template <class Response, class Request>
base::Result<Response> diagnostic(re300::ReadOnlyClient& client, const base::Context& ctx, std::int32_t pid) {
  // The request is sent with no field set. Neither type can be deduced from the arguments, so
  // callers name both, the response first.
  Request req;
  Response resp;
  if (base::Error err = client.DiagnosticRead(ctx, pid, req, resp)) return std::unexpected(err);
  return resp;
}

// Order matters in two places: the hand-back lookup uses the identity from the system section, and
// the tally is taken only after the last read and the refusal have been recorded.
CardInfo readAll(Card& card, Reads& reads) {
  re300::ReadOnlyClient& c = card.link.reader();
  CardInfo info;
  info.system = section<re300::SystemInfo>(reads, "GetSystemConfigRequest", re300::PIDGetSystemConfig,
                                           [&](const base::Context& ctx) { return c.SystemInfo(ctx); });
  info.firmware = section<FirmwareInfo>(
      reads, "GetSystemInfoRequest", re300::PIDGetSystemInfo,
      [&](const base::Context& ctx) -> base::Result<FirmwareInfo> {
        auto r = diagnostic<gen::GetSystemInfoResponse, gen::GetSystemInfoRequest>(c, ctx, re300::PIDGetSystemInfo);
        if (!r) return std::unexpected(r.error());
        return FirmwareInfo{r->version(), r->compiled_date(), r->compiled_time()};
      });
  info.parameters = section<re300::UserParameters>(reads, "GetUserParameterRequest", re300::PIDGetUserParameter,
                                                   [&](const base::Context& ctx) { return c.UserParameters(ctx); });
  // The power supply is read by identifier so that its result is seen: a
  // false result is shown as a refusal beside the readings, which are
  // converted as the client converts them.
  info.power = section<PowerInfo>(
      reads, "GetPowerSupplyRequest", re300::PIDGetPowerSupply, [&](const base::Context& ctx) -> base::Result<PowerInfo> {
        auto r = diagnostic<gen::GetPowerSupplyResponse, gen::GetPowerSupplyRequest>(c, ctx, re300::PIDGetPowerSupply);
        if (!r) return std::unexpected(r.error());
        return PowerInfo{re300::powerSupplyFromProto(*r), !r->result()};
      });
  // A refusal is a read that succeeded with a false result, so section returns no error for it and
  // reads has to be told separately. The first test keeps a failed section from being
  // dereferenced.
  if (info.power && info.power->refused) reads.refused();
  info.smoke = section<std::vector<re300::Reading>>(reads, "GetSlaveShareRequest", re300::PIDGetSlaveShare,
                                                    [&](const base::Context& ctx) { return c.Smoke(ctx); });
  info.status = section<StatusInfo>(
      reads, "GetControlCardStatusRequest", re300::PIDGetControlCardStatus,
      [&](const base::Context& ctx) -> base::Result<StatusInfo> {
        auto r = diagnostic<gen::GetControlCardStatusResponse, gen::GetControlCardStatusRequest>(
            c, ctx, re300::PIDGetControlCardStatus);
        if (!r) return std::unexpected(r.error());
        // The time is taken from this computer's clock once the response has arrived, not from the
        // card.
        return StatusInfo{std::chrono::system_clock::now(), std::move(*r)};
      });
  // Stays at its default when the system section failed; the records are then looked up with what
  // reachedCard makes of the card and that empty identity.
  handback::CardIdentity identity;
  if (info.system) {
    const std::vector<std::uint8_t>& id = info.system->DeviceID;
    identity = handback::identityOf(std::string_view(reinterpret_cast<const char*>(id.data()), id.size()),
                                    info.system->DeviceName);
  }
  info.handBack = handback::summarizeRecords(reachedCard(card, identity));
  info.tally = reads.tally();
  return info;
}

}  // namespace

// Collects a pointer for each section, null where it was read, and returns a copy of the first
// error in section order. error() may be called only on a section that failed, hence the
// conditionals. A refused power supply is not an error here, because its section holds a value.
base::Error CardInfo::firstError() const {
  for (const base::Error* err :
       {system ? nullptr : &system.error(), firmware ? nullptr : &firmware.error(),
        parameters ? nullptr : &parameters.error(), power ? nullptr : &power.error(),
        smoke ? nullptr : &smoke.error(), status ? nullptr : &status.error()}) {
    if (err != nullptr) return *err;
  }
  return base::Error();
}

std::vector<InfoRow> infoRows(const CardInfo& info) { return collect(info).rows(); }

// Pads the names to the longest one so that the values line up two spaces after it. With names of
// 18 and 24 characters, the shorter gets six spaces of padding and both values start after 26
// columns.
std::string infoTable(const CardInfo& info) {
  const std::vector<InfoRow> rows = infoRows(info);
  std::size_t width = 0;
  for (const InfoRow& r : rows) {
    // A failed section's row is printed as "name: error: ..." outside the columns, so its name
    // must not widen them.
    if (!r.failed) width = std::max(width, r.name.size());
  }
  std::string out;
  for (const InfoRow& r : rows) {
    out += r.failed ? fmt::format("{}: {}\n", r.name, r.value) : fmt::format("{:<{}}  {}\n", r.name, width, r.value);
  }
  return out;
}

std::string infoJSON(const CardInfo& info) {
  Sections s = collect(info);
  // A copy, because json gives a const reference and the summary is added after the sections.
  Json all = s.json();
  // A record that was not filled through a Reads with planned reads has nothing to sum up.
  if (info.tally.planned > 0) all.set("summary", tallyJson(info.tally));
  return all.dump() + "\n";
}

// Makes a value fit for a line of name=value pairs split at spaces. A value already in quotes is
// kept, a plain one such as closed stays bare, and the rest are quoted: not reported becomes "not
// reported", and an empty value becomes a pair of quotes.
std::string watchValue(std::string_view value) {
  // The length test keeps a lone quote character, which is both first and last, from passing as a
  // quoted value.
  const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  if (quoted) return std::string(value);
  const bool plain = !value.empty() && std::ranges::none_of(value, [](char c) {
    // The cast matters where char is signed: the bytes of UTF-8 text such as the degree sign would
    // be negative there and be taken for control characters.
    return c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  return plain ? std::string(value) : base::quote(value);
}

// A reading gives name=value; a failed section gives its name with ".error" added. The row "smoke"
// holding "error: timeout" becomes smoke.error="timeout".
std::string watchField(const InfoRow& row) {
  // A failed section's row holds "error: TEXT".
  constexpr std::string_view failure = "error: ";
  if (row.failed) {
    std::string_view text = row.value;
    // Stripped because the key already says error; a text without the prefix is kept whole.
    if (text.starts_with(failure)) text.remove_prefix(failure.size());
    return row.name + ".error=" + base::quote(text);
  }
  return row.name + "=" + watchValue(row.value);
}

std::string infoLine(const CardInfo& info, const std::string& time, bool json) {
  if (json) {
    Json o = Json::object();
    o.set("time", Json::text(time));
    // The sections after the time, in their order.
    Sections s = collect(info);
    // Refers into s, which is why s is a named variable that outlives the loop.
    const Json& all = s.json();
    for (const char* name : {"system", "firmware", "parameters", "power", "smoke", "status"}) {
      if (const Json* section = all.find(name)) o.set(name, *section);
    }
    return o.dump() + "\n";
  }
  // The time stands first without a key, followed by one field for each row.
  std::string out = time;
  for (const InfoRow& r : infoRows(info)) out += " " + watchField(r);
  return out + "\n";
}

base::Error runInfo(const std::vector<std::string>& args, std::ostream& output) {
  auto opts = parseOptions("info", args);
  if (!opts) return opts.error();
  // info takes flags only, and a stray argument is refused before the card is opened.
  if (base::Error err = base::unexpectedArguments(opts->positional)) return err;
  auto card = openCard(*opts);
  if (!card) return card.error();
  if (opts->watch) {
    return watch(*opts->watch, output, [&](const base::Context& ctx, const std::string& time) {
      // A new Reads for each poll starts the count again, while the opened card is shared by all
      // polls.
      Reads reads(*card, sectionCount, false, ctx);
      const CardInfo info = readAll(*card, reads);
      // The flag tells watch whether any section failed in this poll; a refusal alone does not set
      // it.
      return PollLine{infoLine(info, time, opts->json), static_cast<bool>(info.firstError())};
    });
  }
  Reads reads(*card, sectionCount);
  const CardInfo info = readAll(*card, reads);
  // Written before the verdict is returned, so the sections that were read are shown even when
  // others failed.
  output << (opts->json ? infoJSON(info) : infoTable(info));
  return reads.verdict();
}

}  // namespace re300diag
