#include "tools/re300-diag/info.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "internal/base/duration.h"
#include "internal/base/number_form.h"
#include "internal/base/quote.h"
#include "internal/base/timestamp.h"
#include "internal/re300/command_ids.h"
#include "tools/re300-diag/card.h"
#include "tools/re300-diag/fields.h"
#include "tools/re300-diag/json.h"
#include "tools/re300-diag/options.h"
#include "tools/re300-diag/watch.h"

namespace re300diag {

namespace {

// A reading in words: the word for a valid reading, or nothing to print it
// as a number.
using wording = std::function<std::optional<std::string>(const re300::Reading&)>;

wording yesNo(const char* yes, const char* no) {
  return [yes, no](const re300::Reading& r) { return std::optional<std::string>(r.Value != 0 ? yes : no); };
}

// Collects each section's readings twice: as table rows and as a JSON member.
class Sections {
 public:
  void begin(std::string name) {
    flush();
    section_ = std::move(name);
  }
  // The section could not be read.
  void failed(const base::Error& err) {
    rows_.push_back({section_, "error: " + err.text(), true});
    current_.set("error", Json::text(err.text()));
  }

  void text(const std::string& key, std::string_view value) {
    rows_.push_back({section_ + "." + key, base::quote(value)});
    current_.set(key, Json::text(value));
  }
  void number(const std::string& key, std::int64_t value) {
    rows_.push_back({section_ + "." + key, fmt::format("{}", value)});
    current_.set(key, Json::integer(value));
  }
  void real(const std::string& key, float value) {
    rows_.push_back({section_ + "." + key, base::shortForm(value)});
    current_.set(key, Json::real(value));
  }
  void word(const std::string& key, const std::string& value) {
    rows_.push_back({section_ + "." + key, value});
    current_.set(key, Json::text(value));
  }

  // A list of readings: a row each, the word or the number when valid,
  // "invalid (raw)" when not; in JSON {"value": raw, "valid": bool} and the
  // word as "means" where the reading has one.
  void readings(const std::string& key, const std::vector<re300::Reading>& list, const wording& words = {}) {
    Json json = Json::array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const re300::Reading& r = list[i];
      const std::string name = fmt::format("{}.{}[{}]", section_, key, i);
      const std::optional<std::string> w = r.Valid && words ? words(r) : std::nullopt;
      if (!r.Valid) {
        rows_.push_back({name, fmt::format("invalid ({})", base::shortForm(r.Value))});
      } else {
        rows_.push_back({name, w ? *w : base::shortForm(r.Value)});
      }
      Json reading = Json::object();
      reading.set("value", Json::real(r.Value));
      reading.set("valid", Json::boolean(r.Valid));
      if (w) reading.set("means", Json::text(*w));
      json.push(std::move(reading));
    }
    current_.set(key, std::move(json));
  }

  void floats(const std::string& key, const std::vector<float>& list) {
    Json json = Json::array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      rows_.push_back({fmt::format("{}.{}[{}]", section_, key, i), base::shortForm(list[i])});
      json.push(Json::real(list[i]));
    }
    current_.set(key, std::move(json));
  }

  std::vector<InfoRow> rows() {
    flush();
    return rows_;
  }
  const Json& json() {
    flush();
    return all_;
  }

 private:
  void flush() {
    if (!section_.empty()) all_.set(section_, current_);
    section_.clear();
    current_ = Json::object();
  }

  std::string section_;
  Json current_ = Json::object();
  Json all_ = Json::object();
  std::vector<InfoRow> rows_;
};

std::string relayWord(float drive) { return drive != 0 ? "closed" : "open"; }

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  return hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void addSystem(Sections& s, const re300::SystemInfo& system) {
  s.text("device_name", system.DeviceName);
  s.word("device_id", hexBytes(system.DeviceID));
  s.number("parameter_version", system.Version);
  s.text("compiled_date", system.CompiledDate);
  s.text("compiled_time", system.CompiledTime);
}

void addParameters(Sections& s, const re300::UserParameters& p) {
  s.number("fan_start_temperature", p.FanStartTemperature);
  s.number("fan_max_speed_temperature", p.FanMaxSpeedTemperature);
  s.number("heater_humidity_max", p.HeaterHumidityMax);
  s.number("heater_temperature_min", p.HeaterTemperatureMin);
  s.number("breaker_humidity_max", p.BreakerHumidityMax);
  s.number("breaker_temperature_max", p.BreakerTemperatureMax);
  s.word("relay0", p.Relay0Closed ? "closed" : "open");
  s.word("relay1", p.Relay1Closed ? "closed" : "open");
}

void addPower(Sections& s, const re300::PowerSupply& w) {
  s.word("worked_time", base::formatDuration(w.WorkedDuration));
  s.real("power_consumption", w.PowerConsumption);
  s.real("main_voltage", w.MainVoltage);
  s.real("main_current", w.MainCurrent);
  s.real("main_power", w.MainPower);
  s.real("sub_voltage", w.SubVoltage);
  s.real("sub_current", w.SubCurrent);
  s.real("sub_power", w.SubPower);
}

void addSmoke(Sections& s, const std::vector<re300::Reading>& smoke) { s.readings("smoke", smoke); }

void addStatus(Sections& s, const re300::Status& st) {
  s.word("read_at", base::formatLocalTimestamp(st.ReadAt));
  s.readings("temperature", st.Temperature);
  s.readings("humidity", st.Humidity);
  s.readings("luminance", st.Luminance);
  s.readings("brightness", st.Brightness);
  s.readings("fan_speed", st.FanSpeed);
  s.readings("vibration", st.Vibration, yesNo("yes", "no"));
  s.readings("door", st.Door, yesNo("open", "closed"));
  s.readings("glass", st.Glass, yesNo("broken", "intact"));
  s.readings("extern_control", st.ExternControl);
  if (st.RelayDrive.size() > re300::RelayHeaterIndex) s.word("relay_heater", relayWord(st.RelayDrive[re300::RelayHeaterIndex]));
  if (st.RelayDrive.size() > re300::RelayPowerIndex) s.word("relay_power", relayWord(st.RelayDrive[re300::RelayPowerIndex]));
  s.floats("relay_drive", st.RelayDrive);
  s.floats("luminance_pwm", st.LuminancePWM);
  s.floats("fan_pwm", st.FanPWM);
}

// One section: its readings, or its error.
template <class T>
void add(Sections& s, std::string name, const Section<T>& section, void (*readings)(Sections&, const T&)) {
  s.begin(std::move(name));
  if (section) {
    readings(s, *section);
  } else {
    s.failed(section.error());
  }
}

Sections collect(const CardInfo& info) {
  Sections s;
  add(s, "system", info.system, addSystem);
  add(s, "parameters", info.parameters, addParameters);
  add(s, "power", info.power, addPower);
  add(s, "smoke", info.smoke, addSmoke);
  add(s, "status", info.status, addStatus);
  return s;
}

// Each section's result, its failure wrapped with the read it made.
template <class T>
Section<T> section(base::Result<T> r, std::string_view request, std::int32_t pid) {
  if (!r) return std::unexpected(readFailed(r.error(), request, pid));
  return r;
}

CardInfo readAll(re300::ReadOnlyClient& client, const base::Context& ctx) {
  // A false result in the power supply's response is not an error: the
  // readings are shown as they read.
  return CardInfo{
      .system = section(client.SystemInfo(ctx), "GetSystemConfigRequest", re300::PIDGetSystemConfig),
      .parameters =
          section(client.UserParameters(ctx), "GetUserParameterRequest", re300::PIDGetUserParameter),
      .power = section(client.PowerSupply(ctx), "GetPowerSupplyRequest", re300::PIDGetPowerSupply),
      .smoke = section(client.Smoke(ctx), "GetSlaveShareRequest", re300::PIDGetSlaveShare),
      .status = section(client.Status(ctx), "GetControlCardStatusRequest", re300::PIDGetControlCardStatus),
  };
}

}  // namespace

base::Error CardInfo::firstError() const {
  for (const base::Error* err : {system ? nullptr : &system.error(), parameters ? nullptr : &parameters.error(),
                                 power ? nullptr : &power.error(), smoke ? nullptr : &smoke.error(),
                                 status ? nullptr : &status.error()}) {
    if (err != nullptr) return *err;
  }
  return base::Error();
}

std::vector<InfoRow> infoRows(const CardInfo& info) { return collect(info).rows(); }

std::string infoTable(const CardInfo& info) {
  const std::vector<InfoRow> rows = infoRows(info);
  std::size_t width = 0;
  for (const InfoRow& r : rows) {
    if (!r.failed) width = std::max(width, r.name.size());
  }
  std::string out;
  for (const InfoRow& r : rows) {
    out += r.failed ? fmt::format("{}: {}\n", r.name, r.value) : fmt::format("{:<{}}  {}\n", r.name, width, r.value);
  }
  return out;
}

std::string infoJSON(const CardInfo& info) { return collect(info).json().dump() + "\n"; }

std::string watchValue(std::string_view value) {
  const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  if (quoted) return std::string(value);
  const bool plain = !value.empty() && std::ranges::none_of(value, [](char c) {
    return c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  return plain ? std::string(value) : base::quote(value);
}

std::string watchField(const InfoRow& row) {
  // A failed section's row holds "error: TEXT".
  constexpr std::string_view failure = "error: ";
  if (row.failed) {
    std::string_view text = row.value;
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
    const Json& all = s.json();
    for (const char* name : {"system", "parameters", "power", "smoke", "status"}) {
      if (const Json* section = all.find(name)) o.set(name, *section);
    }
    return o.dump() + "\n";
  }
  std::string out = time;
  for (const InfoRow& r : infoRows(info)) out += " " + watchField(r);
  return out + "\n";
}

base::Error runInfo(const std::vector<std::string>& args, std::ostream& output) {
  auto opts = parseOptions("info", args);
  if (!opts) return opts.error();
  if (!opts->positional.empty()) {
    return base::newError(fmt::format("unexpected arguments: {}", base::listForm(opts->positional)));
  }
  auto card = openCard(*opts);
  if (!card) return card.error();
  if (opts->watch) {
    base::Error err = watch(*opts->watch, output, [&](const base::Context& ctx, const std::string& time) {
      return infoLine(readAll(*card->client, ctx), time, opts->json);
    });
    base::ignoreError(card->client->Close());
    return err;
  }
  const CardInfo info = readAll(*card->client, base::Context::background());
  base::ignoreError(card->client->Close());
  output << (opts->json ? infoJSON(info) : infoTable(info));
  return withHint(info.firstError(), card->settings);
}

}  // namespace re300diag
