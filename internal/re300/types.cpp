#include "internal/re300/types.h"

#include <cmath>
#include <limits>

#include "proto/re300/re300.pb.h"

namespace re300 {

namespace {

using FloatList = google::protobuf::RepeatedField<float>;
using FlagList = google::protobuf::RepeatedField<bool>;

// Pairs values with the card's flags. The card's "_valid" lists are fault
// flags: a reading is valid only when its flag is present and false. The
// result has one reading per value; surplus flags are ignored.
std::vector<Reading> zip(const FloatList& values, const FlagList& faults) {
  std::vector<Reading> out;
  out.reserve(static_cast<std::size_t>(values.size()));
  for (int i = 0; i < values.size(); ++i) {
    bool valid = i < faults.size() && !faults.Get(i);
    out.push_back(Reading{values.Get(i), valid});
  }
  return out;
}

// The pairing, then the temperature channel's own rules: the second channel
// is never trusted, and -20 is the card's "no sensor" value.
std::vector<Reading> zipTemperature(const FloatList& values, const FlagList& faults) {
  std::vector<Reading> out = zip(values, faults);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i == 1 || out[i].Value == -20.0f) out[i].Valid = false;
  }
  return out;
}

std::vector<float> floats(const FloatList& values) { return {values.begin(), values.end()}; }

ChannelState channelState(const std::vector<Reading>& readings, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= readings.size()) return {};
  const Reading& r = readings[static_cast<std::size_t>(i)];
  if (!r.Valid) return {};
  return {r.Value != 0, true};
}

}  // namespace

bool Reading::IsSet() const { return Valid && Value != 0; }

ChannelState Status::DoorOpen(int i) const { return channelState(Door, i); }

ChannelState Status::GlassBroken(int i) const { return channelState(Glass, i); }

bool Status::AnyVibration() const {
  for (const Reading& r : Vibration) {
    if (r.IsSet()) return true;
  }
  return false;
}

Status statusFromProto(const com::protobuf::gen::GetControlCardStatusResponse& r,
                       std::chrono::system_clock::time_point now) {
  Status s;
  s.ReadAt = now;
  s.Temperature = zipTemperature(r.temperature_sensor(), r.temperature_valid());
  s.Humidity = zip(r.hummidy_sensor(), r.hummidy_valid());
  s.Luminance = zip(r.luminance_sensor(), r.luminance_valid());
  s.Brightness = zip(r.brightness_sensor(), r.brightness_valid());
  s.FanSpeed = zip(r.fan_speed_sensor(), r.fan_speed_valid());
  s.Vibration = zip(r.virbration_sensor(), r.virbration_valid());
  s.Door = zip(r.door_sensor(), r.door_valid());
  s.Glass = zip(r.glass_sensor(), r.glass_valid());
  s.ExternControl = zip(r.extern_control_sensor(), r.extern_control_valid());
  s.RelayDrive = floats(r.relay_drive());
  s.LuminancePWM = floats(r.luminance_pwm_drive());
  s.FanPWM = floats(r.fan_pwm_drive());
  return s;
}

UserParameters userParametersFromProto(const com::protobuf::gen::GetUserParameterResponse& r) {
  // The generated readers return the schema's declared defaults for absent
  // fields, which are the defaults the card itself uses.
  UserParameters p;
  p.FanStartTemperature = r.start_run_temperature();
  p.FanMaxSpeedTemperature = r.max_speed_temperature();
  p.HeaterHumidityMax = r.heater_humidity_max();
  p.HeaterTemperatureMin = r.heater_temperature_min();
  p.BreakerHumidityMax = r.breaker_humidity_max();
  p.BreakerTemperatureMax = r.breaker_temperature_max();
  p.Relay0Closed = r.relay0_status();
  p.Relay1Closed = r.relay1_status();
  return p;
}

base::Duration workedDurationFromSeconds(float seconds) {
  // The largest whole number of seconds a Duration can hold.
  constexpr std::int64_t maxSeconds = std::numeric_limits<base::Duration::rep>::max() / 1'000'000'000;
  if (std::isnan(seconds)) return base::Duration{0};
  double whole = std::trunc(static_cast<double>(seconds));
  if (whole >= static_cast<double>(maxSeconds)) return std::chrono::seconds{maxSeconds};
  if (whole <= -static_cast<double>(maxSeconds)) return std::chrono::seconds{-maxSeconds};
  return std::chrono::seconds{static_cast<std::int64_t>(whole)};
}

PowerSupply powerSupplyFromProto(const com::protobuf::gen::GetPowerSupplyResponse& r) {
  PowerSupply p;
  p.WorkedDuration = workedDurationFromSeconds(r.worked_duration());
  p.PowerConsumption = r.power_consumption();
  p.MainVoltage = r.main_voltage();
  p.MainCurrent = r.main_current();
  p.MainPower = r.main_power();
  p.SubVoltage = r.sub_voltage();
  p.SubCurrent = r.sub_current();
  p.SubPower = r.sub_power();
  return p;
}

}  // namespace re300
