/*
 * Checks the card model through its public commands and readings. A test makes its card from
 * adjusted settings, issues commands with times counted from t0 and reads the result back at later
 * offsets. No test waits for real time to pass, and most switch the fan noise off so that speeds
 * can be predicted.
 */
#include "tools/re300-sim/card.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "internal/re300/schema_pool.h"

namespace re300sim {
namespace {

using namespace std::chrono_literals;

class CardTest : public ::testing::Test {
 protected:
  // The other settings keep their defaults, on which many expected values rest: 24.5 °C, 45 %
  // humidity, 3000 rpm and one second each for fan lag and automatic period.
  CardSettings quiet() {
    CardSettings s;
    s.fanNoiseRPM = 0;
    return s;
  }
  // A card made from settings s at t0.
  Card make(CardSettings s) {
    base::Result<Card> card = Card::make(std::move(s), t0);
    // The ASSERT macros work only in functions that return void, so a failure here is thrown,
    // which ends the test as failed.
    if (!card) throw std::logic_error(card.error().text());
    return std::move(*card);
  }
  // The drive value of relay index in a fresh status.
  float relay(Card& c, int index, TimePoint at) { return c.status(at).relay_drive(index); }

  // Googletest builds a new fixture for each test, so this is read afresh each time; the checks
  // depend on offsets from it and not on its value.
  TimePoint t0 = base::Clock::now();
};

TEST_F(CardTest, AutomaticRelaysFollowTheUserParameters) {
  struct Case {
    float temperature;
    float humidity;
    float heater;
  } cases[] = {
      {24.5f, 45.0f, 0.0f},  // mild and dry: heater open
      {2.0f, 45.0f, 1.0f},   // below heater_temperature_min (5)
      {24.5f, 90.0f, 1.0f},  // above heater_humidity_max (80)
      {5.0f, 80.0f, 0.0f},   // on both limits: open
  };
  for (const Case& c : cases) {
    CardSettings s = quiet();
    s.temperature = c.temperature;
    s.humidity = c.humidity;
    Card card = make(s);
    auto st = card.status(t0);
    ASSERT_EQ(st.relay_drive_size(), 2);
    EXPECT_EQ(st.relay_drive(heaterIndex), c.heater) << c.temperature << " " << c.humidity;
    EXPECT_EQ(st.relay_drive(powerIndex), 1.0f) << "POWER is closed under automatic control";
  }
}

// Both relays are put in the state opposite to the automatic one, so a lapse back to automatic
// control would show. The last check, at 600 s, is far beyond the automatic period of 1 s.
TEST_F(CardTest, ManualCommandHoldsItsState) {
  Card card = make(quiet());
  ASSERT_TRUE(card.setRelay(powerIndex, false, true, t0));
  ASSERT_TRUE(card.setRelay(heaterIndex, true, true, t0));
  for (auto later : {0s, 1s, 10s, 600s}) {
    EXPECT_EQ(relay(card, powerIndex, t0 + later), 0.0f);
    EXPECT_EQ(relay(card, heaterIndex, t0 + later), 1.0f);
  }
  CardState st = card.state(t0 + 1s);
  EXPECT_EQ(st.relays[powerIndex].control, Control::manual);
  EXPECT_EQ(st.relays[heaterIndex].control, Control::manual);
}

TEST_F(CardTest, HandBackSetsTheGivenStateUntilTheNextAutomaticEvaluation) {
  Card card = make(quiet());
  ASSERT_TRUE(card.setRelay(heaterIndex, true, true, t0));
  // Handed back closed although the automatic decision is open: the given
  // state holds for one automatic period, then the automatic rule decides.
  ASSERT_TRUE(card.setRelay(heaterIndex, true, false, t0 + 2s));
  EXPECT_EQ(card.state(t0 + 2s).relays[heaterIndex].control, Control::automatic);
  // The hold runs from 2 s to 3 s. The two checks lie inside it and 1 ms past its end, where mild
  // and dry settings open HEATER again.
  EXPECT_EQ(relay(card, heaterIndex, t0 + 2s + 200ms), 1.0f);
  EXPECT_EQ(relay(card, heaterIndex, t0 + 3s + 1ms), 0.0f);
  // Handed back in the automatic state: stays there.
  ASSERT_TRUE(card.setRelay(powerIndex, false, true, t0));
  ASSERT_TRUE(card.setRelay(powerIndex, true, false, t0 + 1s));
  EXPECT_EQ(relay(card, powerIndex, t0 + 1s + 200ms), 1.0f);
  EXPECT_EQ(relay(card, powerIndex, t0 + 10s), 1.0f);
}

// The refused values lie directly outside each range, at both ends, and the snapshot afterwards
// shows that the debug speeds and the control of HEATER were left alone.
TEST_F(CardTest, RefusesRelaysAndFanValuesOutOfRange) {
  Card card = make(quiet());
  EXPECT_FALSE(card.setRelay(2, true, true, t0));
  EXPECT_FALSE(card.setRelay(-1, true, true, t0));
  EXPECT_FALSE(card.setFanDebugSpeed(2, 50, t0));
  EXPECT_FALSE(card.setFanDebugSpeed(-1, 50, t0));
  EXPECT_FALSE(card.setFanDebugSpeed(0, 101, t0));
  EXPECT_FALSE(card.setFanDebugSpeed(0, -1, t0));
  CardState st = card.state(t0);
  EXPECT_EQ(st.channelDebugSpeed[0], 0);
  EXPECT_EQ(st.channelDebugSpeed[1], 0);
  EXPECT_EQ(st.relays[heaterIndex].control, Control::automatic);
}

TEST_F(CardTest, DebugSpeedsOfTheTwoChannels) {
  Card card = make(quiet());
  const float automatic = card.automaticFanPWM();
  ASSERT_EQ(automatic, 20.0f) << "24.5 °C is below start_run_temperature";

  // The steps build on each other on one card, so their order matters: the third clears channel 0
  // while channel 1 still holds the 30 set by the second.
  struct Step {
    int channel, speed;
    float pwm0, pwm1;
  } steps[] = {
      {0, 60, 60, 60},                // channel 0 is the global percentage
      {1, 30, 60, 30},                // channel 1 drives the second fan alone
      {0, 0, automatic, 30},          // 0 on channel 0 returns fan 1 to automatic
      {1, 0, automatic, automatic},   // and 0 on channel 1 the second fan
      {1, 45, automatic, 45},
      {0, 80, 80, 45},                // the second fan's own speed wins
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(card.setFanDebugSpeed(s.channel, s.speed, t0));
    // The drive changes at once, so it can be read at t0 itself; only the measured speed lags
    // behind.
    auto st = card.status(t0);
    ASSERT_EQ(st.fan_pwm_drive_size(), 2);
    EXPECT_EQ(st.fan_pwm_drive(0), s.pwm0) << "after ch " << s.channel << " speed " << s.speed;
    EXPECT_EQ(st.fan_pwm_drive(1), s.pwm1) << "after ch " << s.channel << " speed " << s.speed;
  }
  CardState st = card.state(t0);
  EXPECT_TRUE(st.fans[0].debug);
  EXPECT_EQ(st.fans[0].debugSpeed, 80);
  EXPECT_EQ(st.fans[1].debugSpeed, 45);
  EXPECT_EQ(st.channelDebugSpeed[0], 80);
  EXPECT_EQ(st.channelDebugSpeed[1], 45);
}

// The points cover both flat ends, both limits and the middle of the slope, where 47.5 °C is
// halfway from 40 to 55 and gives 20 + 80 / 2 = 60 %.
TEST_F(CardTest, AutomaticFanCurveFollowsTheTemperature) {
  struct Case {
    float temperature, pwm;
  } cases[] = {{20, 20}, {40, 20}, {47.5f, 60}, {55, 100}, {70, 100}};
  for (const Case& c : cases) {
    CardSettings s = quiet();
    s.temperature = c.temperature;
    Card card = make(s);
    EXPECT_FLOAT_EQ(card.status(t0).fan_pwm_drive(0), c.pwm) << c.temperature;
  }
}

TEST_F(CardTest, FanSpeedFollowsTheDriveWithALag) {
  CardSettings s = quiet();
  s.fanLag = 1s;
  Card card = make(s);
  const float idle = card.status(t0).fan_speed_sensor(0);
  EXPECT_NEAR(idle, 600, 1) << "settled at 20 % of 3000 rpm";
  ASSERT_TRUE(card.setFanDebugSpeed(0, 100, t0));
  // No time has passed since the command, so the speed must still be the old one although the
  // drive is already 100 %.
  EXPECT_NEAR(card.status(t0).fan_speed_sensor(0), idle, 1) << "no jump";
  // One time constant later the speed has gone about 63 % of the way.
  const float oneTau = card.status(t0 + 1s).fan_speed_sensor(0);
  // Comes to 600 + 2400 * 0.632, about 2117 rpm.
  EXPECT_NEAR(oneTau, 600 + 2400 * (1 - std::exp(-1.0)), 2);
  const float settled = card.status(t0 + 6s).fan_speed_sensor(0);
  // After six time constants 2400 * exp(-6), about 6 rpm, is still missing, hence the tolerance of
  // 10. The second fan aims at 97 % of 3000, which is 2910.
  EXPECT_NEAR(settled, 3000, 10);
  EXPECT_NEAR(card.status(t0 + 6s).fan_speed_sensor(1), 2910, 10) << "the second fan turns a little slower";
}

// All readings are taken at t0, so the underlying speed stays at 600 rpm and only noise can make
// them differ. The half-width of 8 keeps them from 592 to 608. The seed is the default one, so
// every run draws the same sequence.
TEST_F(CardTest, FanNoiseStaysSmall) {
  CardSettings s;
  s.fanNoiseRPM = 8;
  Card card = make(s);
  bool varied = false;
  float first = card.status(t0).fan_speed_sensor(0);
  for (int i = 1; i < 20; ++i) {
    const float v = card.status(t0).fan_speed_sensor(0);
    EXPECT_NEAR(v, 600, 9);
    varied = varied || v != first;
  }
  EXPECT_TRUE(varied);
}

// The counts limit what status() reports and not what the card has: the second relay still takes a
// command, and state() shows it.
TEST_F(CardTest, ReportsOnlyTheConfiguredRelaysAndFans) {
  CardSettings s = quiet();
  s.relays = 1;
  s.fans = 0;
  Card card = make(s);
  auto st = card.status(t0);
  EXPECT_EQ(st.relay_drive_size(), 1);
  EXPECT_EQ(st.fan_speed_sensor_size(), 0);
  EXPECT_EQ(st.fan_pwm_drive_size(), 0);
  EXPECT_EQ(st.fan_speed_valid_size(), 0);
  // The hidden relay still exists and obeys.
  EXPECT_TRUE(card.setRelay(powerIndex, false, true, t0));
  EXPECT_FALSE(card.state(t0).relays[powerIndex].closed);
}

TEST_F(CardTest, InvalidKindsRaiseTheirFaultFlags) {
  CardSettings s = quiet();
  s.invalid[static_cast<std::size_t>(Sensor::fan)] = true;
  s.invalid[static_cast<std::size_t>(Sensor::door)] = true;
  Card card = make(s);
  auto st = card.status(t0);
  // The sizes are asserted before the elements are read, since indexing past the end of a repeated
  // field is not allowed. One kind covers all its channels, so both fans are flagged.
  ASSERT_EQ(st.fan_speed_valid_size(), 2);
  EXPECT_TRUE(st.fan_speed_valid(0));
  EXPECT_TRUE(st.fan_speed_valid(1));
  ASSERT_EQ(st.door_valid_size(), 1);
  EXPECT_TRUE(st.door_valid(0));
  ASSERT_EQ(st.glass_valid_size(), 1);
  EXPECT_FALSE(st.glass_valid(0)) << "a false flag is a valid reading";
  EXPECT_EQ(st.temperature_valid_size(), st.temperature_sensor_size());
}

TEST_F(CardTest, MisreportedRelayShowsTheOppositeState) {
  CardSettings s = quiet();
  s.misreportRelay = heaterIndex;
  Card card = make(s);
  ASSERT_TRUE(card.setRelay(heaterIndex, true, true, t0));
  EXPECT_EQ(relay(card, heaterIndex, t0), 0.0f);
  EXPECT_TRUE(card.state(t0).relays[heaterIndex].closed) << "the real state is kept";
}

// The state changes with each whole period since t0. For the door 1, 4 and 7 s fall into periods
// 0, 1 and 2 of 3 s; for the rain 1 and 6 s fall into periods 0 and 1 of 5 s. Odd periods mean
// open or raining.
TEST_F(CardTest, DoorAndRainScenarios) {
  CardSettings s = quiet();
  s.doorPeriod = 3s;
  s.rainPeriod = 5s;
  Card card = make(s);
  EXPECT_EQ(card.status(t0 + 1s).door_sensor(0), 0.0f);
  EXPECT_EQ(card.status(t0 + 4s).door_sensor(0), 1.0f);
  EXPECT_EQ(card.status(t0 + 7s).door_sensor(0), 0.0f);
  EXPECT_EQ(card.share(t0 + 4s).opendoor(0), 1.0f);
  EXPECT_EQ(card.share(t0 + 1s).rain(0), 0.0f);
  EXPECT_EQ(card.share(t0 + 6s).rain(0), 1.0f);
}

TEST_F(CardTest, InputsHaveTheChannelsTheWatchReads) {
  Card card = make(quiet());
  auto st = card.status(t0);
  EXPECT_GE(st.temperature_sensor_size(), 2) << "the DS18B20 is temperature channel 1";
  EXPECT_EQ(st.temperature_sensor(1), 21.75f);
  EXPECT_EQ(st.luminance_sensor_size(), 2);
  EXPECT_EQ(st.extern_control_sensor_size(), 1);
  EXPECT_EQ(st.glass_sensor_size(), 1);
  auto share = card.share(t0);
  EXPECT_EQ(share.rain_size(), 1);
  EXPECT_EQ(share.smog_size(), 1);
}

TEST_F(CardTest, UserParametersReportRelayStatesAndUpdates) {
  Card card = make(quiet());
  auto p = card.userParameters(t0);
  EXPECT_EQ(p.start_run_temperature(), 40);
  // Presence shows that the default was written into the field and not merely returned by its
  // getter.
  EXPECT_TRUE(p.has_breaker_temperature_max());
  EXPECT_FALSE(p.relay0_status()) << "HEATER open";
  EXPECT_TRUE(p.relay1_status()) << "POWER closed";

  gen::SetHeaterStartConditionsRequest heater;
  heater.set_temperature_min(30);
  // An Error converts to true when there is one, so false is success here. The rename is what
  // leads temperature_min to the heater's parameter.
  ASSERT_FALSE(card.updateParameters(*re300::toSchemaMessage(heater), {{"temperature_min", "heater_temperature_min"}}));
  EXPECT_EQ(card.userParameters(t0).heater_temperature_min(), 30);
  // The automatic rule is evaluated at each read, so the new minimum of 30 closes HEATER at the
  // same moment, without waiting for an automatic period.
  EXPECT_EQ(card.status(t0).relay_drive(heaterIndex), 1.0f) << "24.5 °C is now below the minimum";
}

}  // namespace
}  // namespace re300sim
