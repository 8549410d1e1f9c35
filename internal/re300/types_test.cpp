/*
 * Checks how decoded card responses become Status, UserParameters and PowerSupply values, and how
 * the queries on Reading and Status answer. The conversion tests build a protobuf response, by
 * setters or through unmarshal, hand it to one conversion function and compare the resulting
 * fields. Larger tests run a table of cases and put the case's name or input in the failure
 * message. Lists of readings are compared with same and printed with show, because NaN is a legal
 * reading and plain equality would reject it. No test depends on another or on the order they run
 * in.
 */
#include "internal/re300/types.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/re300/message_codec.h"
#include "proto/re300/re300.pb.h"

namespace re300 {
namespace {

namespace gen = com::protobuf::gen;
using std::chrono::seconds;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Readings compare by value and validity; NaN values compare equal to NaN.
bool same(const std::vector<Reading>& got, const std::vector<Reading>& want) {
  // The length check comes first because the loop indexes both lists by got's size. A missing or
  // surplus reading is therefore a mismatch, not an overrun.
  if (got.size() != want.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // NaN != NaN is true, so without this a NaN kept as received would count as a difference. NaN
    // against a number still fails, since then only one side is NaN.
    bool bothNaN = std::isnan(got[i].Value) && std::isnan(want[i].Value);
    if (!bothNaN && got[i].Value != want[i].Value) return false;
    if (got[i].Valid != want[i].Valid) return false;
  }
  return true;
}

// Two readings come out as, for example, "[40.000000/valid 50.000000/invalid ]", so a failure
// shows which of value and validity went wrong.
std::string show(const std::vector<Reading>& rs) {
  std::string out = "[";
  for (const Reading& r : rs) out += std::to_string(r.Value) + (r.Valid ? "/valid " : "/invalid ");
  return out + "]";
}

// The two callables have separate template types because every lambda has a type of its own; one
// shared parameter could not be deduced from both. The lists are added independently, so a case
// may hold more or fewer flags than values.
template <class Add>
void fill(const std::vector<float>& values, const std::vector<bool>& flags, Add addValue,
          auto addFlag) {
  for (float v : values) addValue(v);
  for (bool f : flags) addFlag(f);
}

// --- Reading and the Status queries ---

TEST(ReadingTest, IsSet) {
  struct Case {
    Reading r;
    bool want;
  };
  // A reading is set when it is valid and its value differs from zero. The sign does not matter,
  // -0.0 compares equal to 0 and so is not set, and NaN differs from 0 and so is set, but only
  // while valid.
  const Case cases[] = {
      {{0, true}, false},   {{1, true}, true},    {{-0.2f, true}, true},
      {{1, false}, false},  {{nan, true}, true},  {{nan, false}, false},
      {{-0.0f, true}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.r.IsSet(), c.want) << c.r.Value << " valid=" << c.r.Valid;
  }
}

TEST(StatusTest, DoorOpenAndGlassBroken) {
  Status s;
  s.Door = {{1, false}, {0.5f, true}, {0, true}, {nan, true}};
  // Both lists hold the same readings, so one table of expected answers serves both queries.
  s.Glass = s.Door;
  struct Case {
    int i;
    bool value;
    bool ok;
  };
  // An index outside the list and a reading that is not valid give the same answer, false with ok
  // false. Only ok tells "closed" from "unknown": index 2 is a valid zero and gives false with ok
  // true.
  const Case cases[] = {
      {-1, false, false},  // before the list
      {0, false, false},   // not valid, even though 1
      {1, true, true},     // any non-zero value
      {2, false, true},    // valid zero
      {3, true, true},     // NaN is not zero
      {4, false, false},   // len(Door)
      {std::numeric_limits<int>::max(), false, false},
      {std::numeric_limits<int>::min(), false, false},
  };
  for (const Case& c : cases) {
    auto [open, ok] = s.DoorOpen(c.i);
    EXPECT_EQ(open, c.value) << "door " << c.i;
    EXPECT_EQ(ok, c.ok) << "door " << c.i;
    auto [broken, glassOk] = s.GlassBroken(c.i);
    EXPECT_EQ(broken, c.value) << "glass " << c.i;
    EXPECT_EQ(glassOk, c.ok) << "glass " << c.i;
  }
}

TEST(StatusTest, QueriesOnEmptyLists) {
  Status s;
  // With no readings even index 0 is out of range, so the query must check the size before it
  // reads.
  EXPECT_EQ(s.DoorOpen(0).Ok, false);
  EXPECT_EQ(s.GlassBroken(0).Ok, false);
  EXPECT_FALSE(s.AnyVibration());
}

TEST(StatusTest, AnyVibration) {
  Status s;
  // The first reading is valid but zero, the second non-zero but not valid. Neither meets both
  // conditions, and they must not be combined across readings.
  s.Vibration = {{0, true}, {3, false}};
  EXPECT_FALSE(s.AnyVibration());
  // One reading that meets both conditions is enough, and a negative value counts as vibration.
  s.Vibration = {{0, false}, {-0.2f, true}};
  EXPECT_TRUE(s.AnyVibration());
}

// --- statusFromProto ---

TEST(StatusFromProtoTest, PlainPairingReadsFlagsAsFaults) {
  struct Case {
    const char* name;
    std::vector<float> values;
    std::vector<bool> flags;
    std::vector<Reading> want;
  };
  // The value list sets the length of the result, and a value without a flag of its own is not
  // valid. With values {40, 50} and the single flag false, 40 is valid and 50 is not; with one
  // value and three flags, one reading comes out. The value itself is kept even when it is not
  // valid.
  const Case cases[] = {
      {"flags shorter than values", {40, 50}, {false}, {{40, true}, {50, false}}},
      {"true flag means a fault", {40, 50}, {true, false}, {{40, false}, {50, true}}},
      {"surplus flags ignored", {1}, {false, true, true}, {{1, true}}},
      {"no flags at all", {1, 2}, {}, {{1, false}, {2, false}}},
      {"flags without values", {}, {false, false}, {}},
      {"-20 is an ordinary value here", {-20, -20}, {false, false}, {{-20, true}, {-20, true}}},
      {"NaN kept as received", {nan}, {false}, {{nan, true}}},
  };
  // Three kinds of sensor are filled alike in one response, so each case checks that they share
  // the same pairing rule.
  for (const Case& c : cases) {
    gen::GetControlCardStatusResponse r;
    fill(c.values, c.flags, [&](float v) { r.add_hummidy_sensor(v); },
         [&](bool f) { r.add_hummidy_valid(f); });
    fill(c.values, c.flags, [&](float v) { r.add_door_sensor(v); },
         [&](bool f) { r.add_door_valid(f); });
    fill(c.values, c.flags, [&](float v) { r.add_extern_control_sensor(v); },
         [&](bool f) { r.add_extern_control_valid(f); });
    Status s = statusFromProto(r, {});
    EXPECT_TRUE(same(s.Humidity, c.want)) << c.name << ": " << show(s.Humidity);
    EXPECT_TRUE(same(s.Door, c.want)) << c.name << ": " << show(s.Door);
    EXPECT_TRUE(same(s.ExternControl, c.want)) << c.name << ": " << show(s.ExternControl);
  }
}

TEST(StatusFromProtoTest, TemperatureRules) {
  struct Case {
    const char* name;
    std::vector<float> values;
    std::vector<bool> flags;
    std::vector<Reading> want;
  };
  // Temperatures follow the plain pairing plus two rules: the second element is not valid whatever
  // its flag, and neither is a value of exactly -20. In the first case all flags are false, yet 30
  // fails by its position and -20 by its value, while 21.5 and 18 stay valid. In the third, 25
  // fails by its flag, 26 by its position, and 27 passes.
  const Case cases[] = {
      {"second channel and -20 not valid",
       {21.5f, 30, -20, 18},
       {false, false, false, false},
       {{21.5f, true}, {30, false}, {-20, false}, {18, true}}},
      {"one element never meets the second-channel rule", {30}, {false}, {{30, true}}},
      {"fault flag still applies", {25, 26, 27}, {true, false, false},
       {{25, false}, {26, false}, {27, true}}},
      // Only exactly -20 is the card's "no sensor" value; the neighbouring
      // floats sit on channels other than the second one.
      {"near -20 stays valid", {-20.000002f, 21, -19.999998f, -20}, {false, false, false, false},
       {{-20.000002f, true}, {21, false}, {-19.999998f, true}, {-20, false}}},
      {"-20 on the first channel", {-20, 21}, {false, false}, {{-20, false}, {21, false}}},
      {"missing flags", {22}, {}, {{22, false}}},
  };
  for (const Case& c : cases) {
    gen::GetControlCardStatusResponse r;
    fill(c.values, c.flags, [&](float v) { r.add_temperature_sensor(v); },
         [&](bool f) { r.add_temperature_valid(f); });
    Status s = statusFromProto(r, {});
    EXPECT_TRUE(same(s.Temperature, c.want)) << c.name << ": " << show(s.Temperature);
  }
}

TEST(StatusFromProtoTest, EveryListGoesToItsField) {
  // Each sensor kind gets distinct values so a crossed wire shows.
  gen::GetControlCardStatusResponse r;
  // A single temperature sits at the first position, so the second-channel rule leaves it valid.
  r.add_temperature_sensor(1);
  r.add_temperature_valid(false);
  r.add_hummidy_sensor(2);
  r.add_hummidy_valid(false);
  r.add_luminance_sensor(3);
  r.add_luminance_valid(false);
  r.add_brightness_sensor(4);
  r.add_brightness_valid(false);
  r.add_fan_speed_sensor(5);
  r.add_fan_speed_valid(false);
  r.add_virbration_sensor(6);
  r.add_virbration_valid(false);
  r.add_door_sensor(7);
  r.add_door_valid(false);
  r.add_glass_sensor(8);
  r.add_glass_valid(false);
  r.add_extern_control_sensor(9);
  // This is the only flag set to true, so an external control list paired with another sensor's
  // flags would read as valid and fail below.
  r.add_extern_control_valid(true);
  // The drive lists have no flags and arrive as plain floats; NaN and a negative value must pass
  // through unchanged.
  r.add_relay_drive(0);
  r.add_relay_drive(1);
  r.add_luminance_pwm_drive(55.5f);
  r.add_fan_pwm_drive(nan);
  r.add_fan_pwm_drive(-3);

  const auto now = std::chrono::system_clock::now();
  Status s = statusFromProto(r, now);
  // The read time is the one the caller passes in, so it can be compared exactly.
  EXPECT_EQ(s.ReadAt, now);
  EXPECT_TRUE(same(s.Temperature, {{1, true}}));
  EXPECT_TRUE(same(s.Humidity, {{2, true}}));
  EXPECT_TRUE(same(s.Luminance, {{3, true}}));
  EXPECT_TRUE(same(s.Brightness, {{4, true}}));
  EXPECT_TRUE(same(s.FanSpeed, {{5, true}}));
  EXPECT_TRUE(same(s.Vibration, {{6, true}}));
  EXPECT_TRUE(same(s.Door, {{7, true}}));
  EXPECT_TRUE(same(s.Glass, {{8, true}}));
  EXPECT_TRUE(same(s.ExternControl, {{9, false}}));
  // None of the nine sensor lists filled above may end up in Smoke.
  EXPECT_TRUE(s.Smoke.empty());
  EXPECT_EQ(s.RelayDrive, (std::vector<float>{0, 1}));
  EXPECT_EQ(s.LuminancePWM, (std::vector<float>{55.5f}));
  // The size is asserted so that the indexing below cannot run past the list. NaN rules out
  // comparing the whole vector, as is done for the other two drives.
  ASSERT_EQ(s.FanPWM.size(), 2u);
  EXPECT_TRUE(std::isnan(s.FanPWM[0]));
  EXPECT_EQ(s.FanPWM[1], -3);
}

TEST(StatusFromProtoTest, EmptyResponseGivesEmptyLists) {
  gen::GetControlCardStatusResponse r;
  // unmarshal's result is false when decoding succeeded, so this stops the test before an
  // undecoded message is converted.
  ASSERT_FALSE(unmarshal("", r));
  Status s = statusFromProto(r, {});
  for (const auto* list : {&s.Temperature, &s.Humidity, &s.Luminance, &s.Brightness, &s.FanSpeed,
                           &s.Vibration, &s.Door, &s.Glass, &s.ExternControl, &s.Smoke}) {
    EXPECT_TRUE(list->empty());
  }
  EXPECT_TRUE(s.RelayDrive.empty());
  EXPECT_TRUE(s.LuminancePWM.empty());
  EXPECT_TRUE(s.FanPWM.empty());
}

// --- userParametersFromProto ---

TEST(UserParametersFromProtoTest, AbsentFieldsReadTheCardDefaults) {
  gen::GetUserParameterResponse r;
  ASSERT_FALSE(unmarshal("", r));
  UserParameters p = userParametersFromProto(r);
  // Absent fields must not read as zero or false: both relays, for instance, count as closed until
  // the card says otherwise.
  EXPECT_EQ(p.FanStartTemperature, 40);
  EXPECT_EQ(p.FanMaxSpeedTemperature, 55);
  EXPECT_EQ(p.HeaterHumidityMax, 80);
  EXPECT_EQ(p.HeaterTemperatureMin, 5);
  EXPECT_EQ(p.BreakerHumidityMax, 95);
  EXPECT_EQ(p.BreakerTemperatureMax, 65);
  EXPECT_TRUE(p.Relay0Closed);
  EXPECT_TRUE(p.Relay1Closed);
}

TEST(UserParametersFromProtoTest, PresentFieldsWin) {
  gen::GetUserParameterResponse r;
  // Presence decides, not the value. The numbers differ from each other and from the defaults, so
  // a fallback or two swapped fields would show, and the relays get opposite states for the same
  // reason.
  r.set_start_run_temperature(0);  // present zero is not the default
  r.set_max_speed_temperature(-7);
  r.set_heater_humidity_max(81);
  r.set_heater_temperature_min(6);
  r.set_breaker_humidity_max(96);
  r.set_breaker_temperature_max(66);
  r.set_relay0_status(false);
  r.set_relay1_status(true);
  r.set_level0_temperature(1);  // not read
  UserParameters p = userParametersFromProto(r);
  EXPECT_EQ(p.FanStartTemperature, 0);
  EXPECT_EQ(p.FanMaxSpeedTemperature, -7);
  EXPECT_EQ(p.HeaterHumidityMax, 81);
  EXPECT_EQ(p.HeaterTemperatureMin, 6);
  EXPECT_EQ(p.BreakerHumidityMax, 96);
  EXPECT_EQ(p.BreakerTemperatureMax, 66);
  EXPECT_FALSE(p.Relay0Closed);
  EXPECT_TRUE(p.Relay1Closed);
}

// --- powerSupplyFromProto ---

TEST(PowerSupplyFromProtoTest, WorkedDurationInWholeSeconds) {
  // The whole seconds that fit in a 64-bit count of nanoseconds: 9223372036854775807 / 1000000000
  // gives 9223372036.
  constexpr std::int64_t maxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  struct Case {
    float in;
    base::Duration want;
  };
  // Fractions are cut towards zero, so 59.9 gives 59 and -1.5 gives -1, not -2. Near the limit of
  // 9223372036 neighbouring floats are 1024 apart: 9223371776 lies below it and converts,
  // 9223372800 lies above it and saturates. Saturation ends on a whole second and is symmetric for
  // negative input.
  const Case cases[] = {
      {90.75f, seconds(90)},
      {59.9f, seconds(59)},
      {-1.5f, seconds(-1)},
      {0.999f, seconds(0)},
      {-0.5f, seconds(0)},
      {0, seconds(0)},
      {16777216.0f, seconds(16777216)},
      // Beyond what a Duration counts, infinities and NaN: saturated, never
      // undefined.
      {nan, seconds(0)},
      {-nan, seconds(0)},
      {inf, seconds(maxSeconds)},
      {-inf, seconds(-maxSeconds)},
      {1e10f, seconds(maxSeconds)},
      {-1e10f, seconds(-maxSeconds)},
      {std::numeric_limits<float>::max(), seconds(maxSeconds)},
      {std::numeric_limits<float>::lowest(), seconds(-maxSeconds)},
      // The largest float below the limit still converts exactly; the next
      // one up saturates.
      {9223371776.0f, seconds(9223371776)},
      {9223372800.0f, seconds(maxSeconds)},
      {-9223371776.0f, seconds(-9223371776)},
  };
  for (const Case& c : cases) {
    gen::GetPowerSupplyResponse r;
    r.set_result(true);
    r.set_worked_duration(c.in);
    // Each input goes through the response and straight through the helper, so the two paths
    // cannot drift apart.
    EXPECT_EQ(powerSupplyFromProto(r).WorkedDuration, c.want) << c.in;
    EXPECT_EQ(workedDurationFromSeconds(c.in), c.want) << c.in;
  }
}

TEST(PowerSupplyFromProtoTest, FieldsAndResultIgnored) {
  gen::GetPowerSupplyResponse r;
  // A false result neither blanks the measurements nor stops the conversion; the fields below are
  // still read.
  r.set_result(false);
  r.set_worked_duration(3600.5f);
  r.set_power_consumption(1.5f);
  r.set_main_voltage(230.25f);
  r.set_main_current(0.75f);
  r.set_main_power(172.5f);
  r.set_sub_voltage(12.5f);
  r.set_sub_current(-0.25f);
  r.set_sub_power(nan);
  PowerSupply p = powerSupplyFromProto(r);
  EXPECT_EQ(p.WorkedDuration, seconds(3600));
  EXPECT_EQ(p.PowerConsumption, 1.5f);
  EXPECT_EQ(p.MainVoltage, 230.25f);
  EXPECT_EQ(p.MainCurrent, 0.75f);
  EXPECT_EQ(p.MainPower, 172.5f);
  EXPECT_EQ(p.SubVoltage, 12.5f);
  EXPECT_EQ(p.SubCurrent, -0.25f);
  EXPECT_TRUE(std::isnan(p.SubPower));
}

TEST(PowerSupplyFromProtoTest, AbsentFieldsReadZero) {
  gen::GetPowerSupplyResponse r;
  r.set_result(true);
  PowerSupply p = powerSupplyFromProto(r);
  // Unlike the user parameters, an absent measurement has no default of its own and reads as zero.
  EXPECT_EQ(p.WorkedDuration, base::Duration(0));
  EXPECT_EQ(p.PowerConsumption, 0);
  EXPECT_EQ(p.MainVoltage, 0);
  EXPECT_EQ(p.SubPower, 0);
}

}  // namespace
}  // namespace re300
