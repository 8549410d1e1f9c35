// The plain records the RE300 client hands to its users, and the conversions
// from the card's responses into them. Users never see protocol messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/duration.h"

namespace com::protobuf::gen {
class GetControlCardStatusResponse;
class GetUserParameterResponse;
class GetPowerSupplyResponse;
}  // namespace com::protobuf::gen

namespace re300 {

// One sensor channel: the value as the card reports it and whether it is to
// be trusted.
struct Reading {
  float Value = 0;
  bool Valid = false;

  // Valid and not zero; a NaN value counts as not zero.
  bool IsSet() const;
};

// A yes/no answer about one channel, with whether the channel could answer at
// all (it exists and its reading is valid). Unpacks as `auto [open, ok] = ...`.
struct ChannelState {
  bool Value = false;
  bool Ok = false;
};

// Positions of the two relays in Status::RelayDrive.
inline constexpr int RelayHeaterIndex = 0;
inline constexpr int RelayPowerIndex = 1;

// A snapshot of the card's present readings. List position i is the card's
// channel i.
struct Status {
  std::chrono::system_clock::time_point ReadAt;
  std::vector<Reading> Temperature;
  std::vector<Reading> Humidity;
  std::vector<Reading> Luminance;
  std::vector<Reading> Brightness;
  std::vector<Reading> FanSpeed;
  std::vector<Reading> Vibration;
  std::vector<Reading> Door;
  std::vector<Reading> Glass;
  std::vector<Reading> ExternControl;
  // Never filled from a status read: the card reports smoke separately.
  std::vector<Reading> Smoke;
  std::vector<float> RelayDrive;
  std::vector<float> LuminancePWM;
  std::vector<float> FanPWM;

  // Whether door i is open: any non-zero valid value. Not ok when i is out of
  // range or the reading is not valid.
  ChannelState DoorOpen(int i) const;
  // Whether glass i is broken, by the same rule on Glass.
  ChannelState GlassBroken(int i) const;
  // Whether any vibration channel is set (valid and not zero).
  bool AnyVibration() const;
};

struct PowerSupply {
  base::Duration WorkedDuration{0};
  float PowerConsumption = 0;
  float MainVoltage = 0;
  float MainCurrent = 0;
  float MainPower = 0;
  float SubVoltage = 0;
  float SubCurrent = 0;
  float SubPower = 0;
};

struct UserParameters {
  std::int32_t FanStartTemperature = 40;
  std::int32_t FanMaxSpeedTemperature = 55;
  std::int32_t HeaterHumidityMax = 80;
  std::int32_t HeaterTemperatureMin = 5;
  std::int32_t BreakerHumidityMax = 95;
  std::int32_t BreakerTemperatureMax = 65;
  bool Relay0Closed = true;
  bool Relay1Closed = true;
};

struct SystemInfo {
  std::string DeviceName;
  std::vector<std::uint8_t> DeviceID;
  std::int32_t Version = 0;
  std::string CompiledDate;
  std::string CompiledTime;
};

// The conversions accept responses with any field absent and never fail.
Status statusFromProto(const com::protobuf::gen::GetControlCardStatusResponse& r,
                       std::chrono::system_clock::time_point now);
UserParameters userParametersFromProto(const com::protobuf::gen::GetUserParameterResponse& r);
PowerSupply powerSupplyFromProto(const com::protobuf::gen::GetPowerSupplyResponse& r);

// The card's running time in seconds as a whole number of seconds, truncated
// toward zero. NaN reads as zero; infinities and counts beyond what a Duration
// holds saturate at the largest whole number of seconds of that sign.
base::Duration workedDurationFromSeconds(float seconds);

}  // namespace re300
