/*
 * Simulates a card whose relays, fans and sensors follow from its settings, its parameters, the
 * commands it was given and the time passed in by the caller. Nothing runs in the background:
 * methods that need current fan speeds first call advance, which moves the fans from last_ to now,
 * and timed relay, door and rain states are worked out from now when asked for. Setters change the
 * shared state, and the response builders read it through the same helpers, such as relayClosed
 * and fanPWM, so that their replies agree.
 */
#include "tools/re300-sim/card.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "internal/re300/schema_pool.h"

namespace re300sim {

namespace pb = google::protobuf;

namespace {

// sensorByName casts a position in this list to Sensor, so the order must stay that of the
// enumerators.
constexpr std::array<std::string_view, sensorKinds> sensorNames = {
    "temperature", "humidity", "luminance", "brightness", "fan",
    "vibration",   "door",     "glass",     "extern",
};

// Each fan turns a little differently at the same drive.
constexpr std::array<float, fanCount> fanFactor = {1.0f, 0.97f};
// The automatic drive at or below the start temperature, and the foot of the ramp in
// automaticFanPWM.
constexpr float idlePWM = 20.0f;
// Readings that never change in the simulation.
constexpr std::array<float, 3> luminanceLux = {412.0f, 398.0f, 0.0f};
constexpr float boardTopTemperatureOffset = 3.8f;
constexpr float brightnessPercent = 80.0f;
constexpr float externControl = 50.0f;
constexpr float automaticLuminancePWM = 80.0f;
// Uptime of the card before the simulation started, seconds.
constexpr double earlierUptime = 3 * 24 * 3600 + 4711;

double seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

// Setting a field explicitly, even to its default, marks it as present where the schema tracks
// presence, so it survives the conversion. Only int32 and bool fields are filled; SetInt32 and
// SetBool need singular fields.
base::Result<gen::GetUserParameterResponse> defaultParameters() {
  // The card reports every parameter, so each field is set to its declared
  // default (the schema's, read through the schema pool).
  const std::unique_ptr<pb::Message> p = re300::newSchemaMessage(re300::schemaMessage("GetUserParameterResponse"));
  const pb::Descriptor* d = p->GetDescriptor();
  const pb::Reflection* r = p->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT32) r->SetInt32(p.get(), f, f->default_value_int32());
    if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_BOOL) r->SetBool(p.get(), f, f->default_value_bool());
  }
  return re300::fromSchemaMessage<gen::GetUserParameterResponse>(*p);
}

// The flags go into the response's "valid" fields, but true there means the opposite of the name:
// the value comes from invalid(), so a sound sensor reports false. One flag is added for each
// reading of the sensor.
template <class List>
void addFaultFlags(List* flags, bool faulty, int n) {
  for (int i = 0; i < n; ++i) flags->Add(faulty);
}

}  // namespace

std::optional<Sensor> sensorByName(std::string_view name) {
  for (std::size_t i = 0; i < sensorNames.size(); ++i) {
    if (sensorNames[i] == name) return static_cast<Sensor>(i);
  }
  return std::nullopt;
}

// As with sensorNames, the position is the enumerator's value. The two lists are ordered
// differently: "door" is at 0 here and at 6 there.
std::optional<Input> inputByName(std::string_view name) {
  constexpr std::array<std::string_view, inputKinds> names = {"door", "glass", "rain", "extern", "luminance"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<Input>(i);
  }
  return std::nullopt;
}

std::string_view controlName(Control c) { return c == Control::manual ? "manual" : "automatic"; }

// Loading the default parameters can fail, which a constructor could not return as a Result, so it
// happens here before a Card exists.
base::Result<Card> Card::make(CardSettings settings, TimePoint start) {
  base::Result<gen::GetUserParameterResponse> params = defaultParameters();
  if (!params) return std::unexpected(params.error());
  return Card(std::move(settings), start, std::move(*params));
}

// The seed is read from settings_ because the parameter has been moved from by then. The same seed
// and the same sequence of calls give the same fan noise.
Card::Card(CardSettings settings, TimePoint start, gen::GetUserParameterResponse params)
    : settings_(std::move(settings)), start_(start), last_(start), params_(std::move(params)),
      rng_(settings_.seed) {
  for (int i = 0; i < relayCount; ++i) relays_[static_cast<std::size_t>(i)].closed = automaticRelayState(i);
  // The fans start at their target speed, as if the card had been running for a while, with no
  // spin-up at the start.
  for (int i = 0; i < fanCount; ++i) rpm_[static_cast<std::size_t>(i)] = targetRPM(i);
}

// A manual command holds until the next command. An automatic one holds its state only for
// autoPeriod, after which relayClosed goes back to the heater and power rules.
bool Card::setRelay(int index, bool closed, bool manual, TimePoint now) {
  if (index < 0 || index >= relayCount) return false;
  advance(now);
  Relay& r = relays_[static_cast<std::size_t>(index)];
  r.control = manual ? Control::manual : Control::automatic;
  r.closed = closed;
  r.holdUntil = now + settings_.autoPeriod;
  return true;
}

bool Card::setFanDebugSpeed(int channel, int speed, TimePoint now) {
  if (channel < 0 || channel >= fanCount || speed < 0 || speed > 100) return false;
  // The time up to now must be accounted for at the old drive; changing the speed first would
  // apply the new target to the past as well.
  advance(now);
  // A speed of 0 releases the channel, since fanPWM takes only values above 0 as an override.
  debugSpeed_[static_cast<std::size_t>(channel)] = speed;
  return true;
}

bool Card::setLuminanceDrive(std::optional<float> percent) {
  // Written as !(x >= 0) rather than x < 0 so that NaN, for which every comparison is false, is
  // refused too. An empty value passes and restores the automatic drive.
  if (percent && (!(*percent >= 0) || *percent > 100)) return false;
  luminanceDrive_ = percent;
  return true;
}

// Copies the fields set in m onto the parameters of the same name, after renames. Unset fields
// keep their current value, and fields without a singular counterpart of the same type are passed
// over without an error.
base::Error Card::updateParameters(const pb::Message& m,
                                   const std::vector<std::pair<std::string, std::string>>& renames) {
  // The parameters are matched by field name, so they are changed as the
  // schema pool's message and carried back by their bytes.
  const std::unique_ptr<pb::Message> params = re300::toSchemaMessage(params_);
  if (params == nullptr) return base::newError(params_.GetTypeName() + ": not a message of the schema");
  const pb::Descriptor* from = m.GetDescriptor();
  const pb::Reflection* fr = m.GetReflection();
  const pb::Descriptor* to = params->GetDescriptor();
  const pb::Reflection* tr = params->GetReflection();
  for (int i = 0; i < from->field_count(); ++i) {
    const pb::FieldDescriptor* f = from->field(i);
    if (f->is_repeated() || !fr->HasField(m, f)) continue;
    std::string name = f->name();
    // The pairs are applied in order to the name as changed so far, so a to b followed by b to c
    // ends at c.
    for (const auto& [a, b] : renames) {
      if (a == name) name = b;
    }
    const pb::FieldDescriptor* t = to->FindFieldByName(name);
    if (t == nullptr || t->is_repeated() || t->cpp_type() != f->cpp_type()) continue;
    if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT32) tr->SetInt32(params.get(), t, fr->GetInt32(m, f));
    if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_BOOL) tr->SetBool(params.get(), t, fr->GetBool(m, f));
  }
  base::Result<gen::GetUserParameterResponse> updated = re300::fromSchemaMessage<gen::GetUserParameterResponse>(*params);
  if (!updated) return updated.error();
  // Replaced only once the conversion has succeeded, so a failed update leaves the old parameters
  // whole.
  params_ = std::move(*updated);
  return base::Error();
}

// The power relay is always closed in automatic mode. The heater closes when it is too cold or too
// humid; a reading exactly at a limit leaves it open.
bool Card::automaticRelayState(int index) const {
  if (index == powerIndex) return true;
  return settings_.temperature < static_cast<float>(params_.heater_temperature_min()) ||
         settings_.humidity > static_cast<float>(params_.heater_humidity_max());
}

// Rises linearly from idlePWM to 100 between the two temperatures: with a start of 30 and a
// maximum of 50, 35 degrees gives 20 + 80 * 5 / 20 = 40.
float Card::automaticFanPWM() const {
  const float t = settings_.temperature;
  const float lo = static_cast<float>(params_.start_run_temperature());
  const float hi = static_cast<float>(params_.max_speed_temperature());
  if (t <= lo) return idlePWM;
  // Limits that are equal or reversed give full speed above the start temperature, which also
  // keeps the division below from having a zero divisor.
  if (t >= hi || hi <= lo) return 100.0f;
  return idlePWM + (100.0f - idlePWM) * (t - lo) / (hi - lo);
}

// The index is not checked here, so callers must keep it below relayCount. At exactly holdUntil
// the hold is already over.
bool Card::relayClosed(int index, TimePoint now) const {
  const Relay& r = relays_[static_cast<std::size_t>(index)];
  if (r.control == Control::manual || now < r.holdUntil) return r.closed;
  return automaticRelayState(index);
}

// Channel 0 drives both fans, but a speed on channel 1 wins for fan 1: with 40 on channel 0 and 70
// on channel 1 the drives are 40 and 70; with channel 1 at 0 both are 40.
float Card::fanPWM(int index) const {
  const int global = debugSpeed_[0];
  const int own = index == 1 ? debugSpeed_[1] : 0;
  if (own > 0) return static_cast<float>(own);
  if (global > 0) return static_cast<float>(global);
  return automaticFanPWM();
}

float Card::targetRPM(int index) const {
  return fanPWM(index) / 100.0f * settings_.fanMaxRPM * fanFactor[static_cast<std::size_t>(index)];
}

// Each fan closes the gap to its target exponentially, with fanLag as the time constant. From 1000
// towards 2000 rpm, one fanLag leaves about 37% of the gap, so the fan is near 1632. With a steady
// target, many short steps give the same result as one long step, apart from rounding. A time not
// later than last_ changes nothing.
void Card::advance(TimePoint now) {
  if (now <= last_) return;
  const double dt = seconds(now - last_);
  const double tau = seconds(settings_.fanLag);
  // Without a lag nothing of the old speed is kept, and the fan jumps to its target.
  const double keep = tau > 0 ? std::exp(-dt / tau) : 0.0;
  for (int i = 0; i < fanCount; ++i) {
    float& rpm = rpm_[static_cast<std::size_t>(i)];
    const float target = targetRPM(i);
    rpm = static_cast<float>(target + (rpm - target) * keep);
  }
  last_ = now;
}

float Card::noise() {
  std::uniform_real_distribution<float> d(-settings_.fanNoiseRPM, settings_.fanNoiseRPM);
  return settings_.fanNoiseRPM > 0 ? d(rng_) : 0.0f;
}

// A set input overrides the cycle. Otherwise the door is closed in the first period and open in
// the second: with a period of 60 s it is open 90 s after the start, as 90 / 60 = 1 is odd. A
// period of zero or less keeps it closed and must be caught before the division.
bool Card::doorOpen(TimePoint now) const {
  if (auto v = inputSet(Input::door)) return *v != 0;
  if (settings_.doorPeriod <= base::Duration(0)) return false;
  return ((now - start_) / settings_.doorPeriod) % 2 == 1;
}

bool Card::raining(TimePoint now) const {
  if (auto v = inputSet(Input::rain)) return *v != 0;
  if (settings_.rainPeriod <= base::Duration(0)) return false;
  return ((now - start_) / settings_.rainPeriod) % 2 == 1;
}

// A set input replaces the reading of every channel alike.
float Card::luminance(int channel) const {
  return inputSet(Input::luminance).value_or(luminanceLux[static_cast<std::size_t>(channel)]);
}

bool Card::glassBroken() const {
  if (auto v = inputSet(Input::glass)) return *v != 0;
  return settings_.glassBroken;
}

float Card::temperature(int channel) const {
  switch (channel) {
    case 0: return settings_.temperature;
    case 1: return settings_.ds18b20;
    case 2: return settings_.temperature + boardTopTemperatureOffset;
    default: return std::numeric_limits<float>::quiet_NaN();
  }
}

// Noise is added to the reported value only, never stored in rpm_, so it cannot build up from read
// to read. Each call may draw from rng_, so extra reads shift the noise of later ones.
float Card::fanSpeed(int index, TimePoint now) {
  if (index < 0 || index >= fanCount) return std::numeric_limits<float>::quiet_NaN();
  advance(now);
  const float rpm = rpm_[static_cast<std::size_t>(index)];
  // A fan that has all but stopped reads exactly 0, without noise that would make it seem to turn.
  if (rpm < 1.0f) return 0.0f;
  return std::max(0.0f, std::round(rpm + noise()));
}

gen::GetControlCardStatusResponse Card::status(TimePoint now) {
  advance(now);
  gen::GetControlCardStatusResponse r;
  const bool door = doorOpen(now);

  for (int i = 0; i < 3; ++i) r.add_temperature_sensor(temperature(i));
  addFaultFlags(r.mutable_temperature_valid(), invalid(Sensor::temperature), 3);
  r.add_hummidy_sensor(settings_.humidity);
  addFaultFlags(r.mutable_hummidy_valid(), invalid(Sensor::humidity), 1);
  r.add_luminance_sensor(luminance(0));
  r.add_luminance_sensor(luminance(1));
  addFaultFlags(r.mutable_luminance_valid(), invalid(Sensor::luminance), 2);
  r.add_brightness_sensor(brightnessPercent);
  addFaultFlags(r.mutable_brightness_valid(), invalid(Sensor::brightness), 1);
  r.add_virbration_sensor(0.0f);
  addFaultFlags(r.mutable_virbration_valid(), invalid(Sensor::vibration), 1);
  r.add_door_sensor(door ? 1.0f : 0.0f);
  addFaultFlags(r.mutable_door_valid(), invalid(Sensor::door), 1);
  r.add_glass_sensor(glassBroken() ? 1.0f : 0.0f);
  addFaultFlags(r.mutable_glass_valid(), invalid(Sensor::glass), 1);
  r.add_extern_control_sensor(inputSet(Input::externControl).value_or(externControl));
  addFaultFlags(r.mutable_extern_control_valid(), invalid(Sensor::externControl), 1);

  // Clamped because the per-fan arrays hold only fanCount entries, whatever number the settings
  // ask for.
  const int fans = std::clamp(settings_.fans, 0, fanCount);
  for (int i = 0; i < fans; ++i) {
    r.add_fan_speed_sensor(fanSpeed(i, now));
    r.add_fan_pwm_drive(fanPWM(i));
  }
  addFaultFlags(r.mutable_fan_speed_valid(), invalid(Sensor::fan), fans);

  const int relays = std::clamp(settings_.relays, 0, relayCount);
  for (int i = 0; i < relays; ++i) {
    bool closed = relayClosed(i, now);
    // Flips the relay in this reply alone; share, userParameters and state still give its real
    // position.
    if (settings_.misreportRelay == i) closed = !closed;
    r.add_relay_drive(closed ? 1.0f : 0.0f);
  }
  r.add_luminance_pwm_drive(luminanceDrive_.value_or(automaticLuminancePWM));
  return r;
}

gen::GetSlaveShareResponse Card::share(TimePoint now) {
  advance(now);
  gen::GetSlaveShareResponse r;
  for (int i = 0; i < 3; ++i) r.add_temperature(temperature(i));
  r.add_humidity(settings_.humidity);
  r.add_luminance(luminance(0));
  r.add_luminance(luminance(1));
  r.add_brightness(brightnessPercent);
  r.add_vibrate(0.0f);
  r.add_opendoor(doorOpen(now) ? 1.0f : 0.0f);
  r.add_glass(glassBroken() ? 1.0f : 0.0f);
  for (int i = 0; i < std::clamp(settings_.fans, 0, fanCount); ++i) {
    r.add_fan_speed(fanSpeed(i, now));
    r.add_dri_fan_speed(fanPWM(i));
  }
  // Counts whole seconds from the simulation's start, without the earlierUptime that powerSupply
  // adds.
  r.set_update_time(static_cast<std::uint32_t>(seconds(now - start_)));
  r.add_flow(0.0f);
  r.add_rain(raining(now) ? 1.0f : 0.0f);
  r.add_smog(settings_.smog);
  r.set_flow_threshold(0.0f);
  r.add_dri_luminance(luminanceDrive_.value_or(automaticLuminancePWM));
  for (int i = 0; i < std::clamp(settings_.relays, 0, relayCount); ++i) {
    r.add_dri_relay(relayClosed(i, now) ? 1.0f : 0.0f);
  }
  return r;
}

// Uptime begins at earlierUptime, 3 * 86400 + 4711 = 263911 s, so the first reply already shows
// about 22.7 kWh at 0.31 kWh an hour. The energy grows with uptime alone, while the main current
// follows the power relay.
gen::GetPowerSupplyResponse Card::powerSupply(TimePoint now) {
  const double uptime = earlierUptime + seconds(now - start_);
  const bool screen = relayClosed(powerIndex, now);
  const float mainCurrent = screen ? 1.84f : 0.21f;
  const float subCurrent = 1.35f;
  gen::GetPowerSupplyResponse r;
  r.set_result(true);
  r.set_worked_duration(static_cast<float>(uptime));
  r.set_power_consumption(static_cast<float>(uptime / 3600.0 * 0.31));  // kWh
  r.set_main_voltage(230.4f);
  r.set_main_current(mainCurrent);
  r.set_main_power(230.4f * mainCurrent);
  r.set_sub_voltage(24.1f);
  r.set_sub_current(subCurrent);
  r.set_sub_power(24.1f * subCurrent);
  return r;
}

// Live relay states and the channel 0 speed are laid over a copy, so params_ itself stays as last
// updated.
gen::GetUserParameterResponse Card::userParameters(TimePoint now) {
  gen::GetUserParameterResponse r = params_;
  r.set_relay0_status(relayClosed(0, now));
  r.set_relay1_status(relayClosed(1, now));
  r.set_debug_speed(debugSpeed_[0]);
  return r;
}

gen::GetSystemConfigResponse Card::systemConfig() const {
  gen::GetSystemConfigResponse r;
  r.set_device_name(settings_.deviceName);
  r.set_log_period(300000);
  r.set_log_mask(0xFFFFFFFFu);
  r.set_auto_enable(true);
  r.set_auto_period(static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(settings_.autoPeriod).count()));
  r.set_log_enable(true);
  if (!settings_.deviceUuid.empty()) r.set_device_uuid(settings_.deviceUuid);
  r.set_log_next_addr(16384);
  r.set_log_records(0);
  r.set_param_version(3);
  r.set_compiled_date("Mar  4 2024");
  r.set_compiled_time("14:02:11");
  r.set_powerup_delay(5);
  r.set_vibrate_threshold(10);
  return r;
}

gen::GetSystemInfoResponse Card::systemInfo() const {
  // Taken from systemConfig so that the name, identifier and build stamps of both replies cannot
  // drift apart.
  gen::GetSystemConfigResponse c = systemConfig();
  gen::GetSystemInfoResponse r;
  r.set_device_name(c.device_name());
  r.set_device_id(c.device_uuid());
  r.set_version(0x0103);
  r.set_compiled_date(c.compiled_date());
  r.set_compiled_time(c.compiled_time());
  return r;
}

// Shows the simulation's own values: every relay and fan regardless of the configured counts, and
// speeds without noise. It draws nothing from rng_, so looking at the state does not alter later
// noise.
CardState Card::state(TimePoint now) {
  advance(now);
  CardState s;
  for (int i = 0; i < relayCount; ++i) {
    const Relay& r = relays_[static_cast<std::size_t>(i)];
    s.relays.push_back({i == heaterIndex ? "HEATER" : "POWER", r.control, relayClosed(i, now)});
  }
  s.channelDebugSpeed = debugSpeed_;
  for (int i = 0; i < fanCount; ++i) {
    FanState f;
    // Repeats the precedence in fanPWM; the two must change together, or debugSpeed and pwm would
    // disagree.
    const int own = i == 1 ? debugSpeed_[1] : 0;
    f.debugSpeed = own > 0 ? own : debugSpeed_[0];
    f.debug = f.debugSpeed > 0;
    f.pwm = fanPWM(i);
    f.rpm = rpm_[static_cast<std::size_t>(i)];
    s.fans.push_back(f);
  }
  s.requests = requests_;
  return s;
}

}  // namespace re300sim
