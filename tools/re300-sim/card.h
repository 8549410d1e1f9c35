// The simulated card's state: two relays under automatic or manual control,
// two fans driven by the automatic curve or a debug speed, and the inputs a
// totem reports. Time is passed in by the caller, so the model is
// deterministic and tests can step it.
//
// Relays. Drive index 0 is HEATER, index 1 POWER. A manual command holds the
// relay in the given state. A command that hands the relay back to automatic
// control sets the given state, which holds until the next automatic
// evaluation (one automatic period later); from then on POWER is closed and
// HEATER closes when the board temperature is below heater_temperature_min or
// the humidity above heater_humidity_max.
//
// Fans. The debug speed of channel 0 is the global percentage for both fans;
// that of channel 1 drives the second fan alone and takes precedence for it.
// A debug speed of 0 clears the channel; a fan with no debug speed follows
// the automatic curve: 20 % at or below start_run_temperature rising linearly
// to 100 % at max_speed_temperature. The measured speed follows the drive
// with a first-order lag and a little noise.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "proto/re300/re300.pb.h"

namespace re300sim {

namespace gen = com::protobuf::gen;

using TimePoint = base::Clock::time_point;

inline constexpr int heaterIndex = 0;
inline constexpr int powerIndex = 1;
inline constexpr int relayCount = 2;
inline constexpr int fanCount = 2;

// The kinds of sensor channel of the status response, for marking readings
// as not valid.
enum class Sensor {
  temperature,
  humidity,
  luminance,
  brightness,
  fan,
  vibration,
  door,
  glass,
  externControl,
};
inline constexpr std::size_t sensorKinds = 9;

// The sensor kind with that name (temperature, humidity, luminance,
// brightness, fan, vibration, door, glass, extern), or nothing.
std::optional<Sensor> sensorByName(std::string_view name);

// How the card is built and what its surroundings do.
struct CardSettings {
  int relays = relayCount;  // relay drive values reported in the status
  int fans = fanCount;      // fans reported in the status
  float temperature = 24.5f;  // board temperature, °C (channel 0)
  float ds18b20 = 21.75f;     // DS18B20 probe, °C (channel 1)
  float humidity = 45.0f;     // relative humidity, %
  float fanMaxRPM = 3000.0f;  // speed of the first fan at 100 %
  float fanNoiseRPM = 8.0f;   // half-width of the speed noise
  base::Duration fanLag = std::chrono::seconds(1);  // time constant of the speed
  base::Duration autoPeriod = std::chrono::seconds(1);  // automatic relay evaluation
  base::Duration doorPeriod{0};  // > 0: the door opens and closes every period
  base::Duration rainPeriod{0};  // > 0: rain comes and goes every period
  bool glassBroken = false;
  float smog = 0.0f;
  std::array<bool, sensorKinds> invalid{};  // kinds whose readings are flagged faulty
  std::optional<int> misreportRelay;        // relay whose reported state is inverted
  std::int32_t address = 0;                 // the card's own address
  std::uint32_t seed = 1;                   // noise generator seed
  // The card's identity in the system information: its name and its UUID
  // (bytes; empty: the card reports none).
  std::string deviceName = "RE300-SIM";
  std::string deviceUuid = std::string("\x52\x45\x33\x30\x30\x00\x53\x49\x4d\x00\x00\x01", 12);
};

enum class Control { automatic, manual };
std::string_view controlName(Control c);  // "automatic", "manual"

struct RelayState {
  std::string name;  // "HEATER", "POWER"
  Control control = Control::automatic;
  bool closed = false;
};

struct FanState {
  bool debug = false;   // driven by a debug speed rather than the automatic curve
  int debugSpeed = 0;   // the debug speed that drives it, 0 under automatic control
  float pwm = 0;        // drive, %
  float rpm = 0;        // measured speed, without noise
};

// The inputs a person acts on at the totem, which the control FIFO sets
// while the card runs (see control.h).
enum class Input { door, glass, rain, externControl, luminance };
inline constexpr std::size_t inputKinds = 5;

// The input with that name (door, glass, rain, extern, luminance), or nothing.
std::optional<Input> inputByName(std::string_view name);

// A snapshot of what the card is doing.
struct CardState {
  std::vector<RelayState> relays;                 // HEATER, POWER
  std::array<int, fanCount> channelDebugSpeed{};  // debug speed per fan channel
  std::vector<FanState> fans;
  int requests = 0;  // requests the card has received
};

class Card {
 public:
  // A card whose user parameters hold the schema's declared defaults; an
  // error when they do not carry over from the schema pool's message.
  static base::Result<Card> make(CardSettings settings, TimePoint start);

  const CardSettings& settings() const { return settings_; }

  // Commands. Each returns false when the card refuses it (a channel or value
  // out of range); a refused command changes nothing.
  bool setRelay(int index, bool closed, bool manual, TimePoint now);
  bool setFanDebugSpeed(int channel, int speed, TimePoint now);
  bool setLuminanceDrive(std::optional<float> percent);  // nothing = automatic
  // Sets an input from outside; from then on it reads value (the door open
  // and the glass broken when not zero, rain likewise, the luminance on both
  // channels in lux, the external control as given), whatever the periods
  // and settings say.
  void setInput(Input input, float value) { inputs_[static_cast<std::size_t>(input)] = value; }
  // Copies the fields of m that the user parameters have under the same
  // name (or under the name given in renames) into the user parameters; an
  // error, with nothing changed, when they do not carry over between the
  // schema pool's message and the schema's class.
  base::Error updateParameters(const google::protobuf::Message& m,
                               const std::vector<std::pair<std::string, std::string>>& renames = {});
  void countRequest() { ++requests_; }

  // Readings.
  gen::GetControlCardStatusResponse status(TimePoint now);
  gen::GetSlaveShareResponse share(TimePoint now);
  gen::GetPowerSupplyResponse powerSupply(TimePoint now);
  gen::GetUserParameterResponse userParameters(TimePoint now);
  gen::GetSystemConfigResponse systemConfig() const;
  gen::GetSystemInfoResponse systemInfo() const;
  float temperature(int channel) const;  // NaN for a missing channel
  float fanSpeed(int index, TimePoint now);  // measured, with noise; NaN when missing

  CardState state(TimePoint now);

  // The automatic decision for a relay at this moment.
  bool automaticRelayState(int index) const;
  // The automatic drive of the fans, % of full speed.
  float automaticFanPWM() const;

 private:
  Card(CardSettings settings, TimePoint start, gen::GetUserParameterResponse params);

  struct Relay {
    Control control = Control::automatic;
    bool closed = false;
    TimePoint holdUntil{};  // automatic: the handed-over state holds until then
  };

  void advance(TimePoint now);
  bool relayClosed(int index, TimePoint now) const;
  float fanPWM(int index) const;
  float targetRPM(int index) const;
  float noise();
  bool doorOpen(TimePoint now) const;
  bool raining(TimePoint now) const;
  std::optional<float> inputSet(Input i) const { return inputs_[static_cast<std::size_t>(i)]; }
  float luminance(int channel) const;
  bool glassBroken() const;
  bool invalid(Sensor s) const { return settings_.invalid[static_cast<std::size_t>(s)]; }

  CardSettings settings_;
  TimePoint start_;
  TimePoint last_;
  std::array<Relay, relayCount> relays_{};
  std::array<int, fanCount> debugSpeed_{};
  std::array<float, fanCount> rpm_{};
  std::optional<float> luminanceDrive_;
  std::array<std::optional<float>, inputKinds> inputs_{};
  gen::GetUserParameterResponse params_;
  std::mt19937 rng_;
  int requests_ = 0;
};

}  // namespace re300sim
