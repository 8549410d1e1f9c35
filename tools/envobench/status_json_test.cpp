// The status object in the cases a card's status makes hard: parts left out,
// NaN, a fan with a speed but no drive.
#include "tools/envobench/status_json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "internal/re300/types.h"

namespace envobench {
namespace {

namespace gen = com::protobuf::gen;

std::string objectOf(const gen::GetControlCardStatusResponse& r) {
  const re300::Status s = re300::statusFromProto(r, std::chrono::system_clock::time_point{});
  base::Json o = statusJson(r, s, "/dev/ttyUSB0");
  // The time and the version vary; the rest is fixed.
  const base::Json* relays = o.find("relays");
  const base::Json* fans = o.find("fans");
  const base::Json* flags = o.find("fault_flags");
  EXPECT_NE(o.find("time"), nullptr);
  EXPECT_NE(o.find("version"), nullptr);
  EXPECT_EQ(o.find("port")->dump(), "\"/dev/ttyUSB0\"");
  return relays->dump() + " " + fans->dump() + " " + flags->dump();
}

TEST(StatusJson, ANaNDriveAMissingRelayAndAFanWithoutDrive) {
  gen::GetControlCardStatusResponse r;
  // This single entry covers two odd cases. A NaN drive is written as the quoted string "NaN",
  // since JSON has no such number, and its state still reads closed. The second relay has no entry
  // at all, so it reads unavailable and has no drive member.
  r.add_relay_drive(std::nanf(""));  // HEATER only: POWER unavailable
  r.add_fan_speed_sensor(1500);
  r.add_fan_speed_sensor(1480);
  // These are fault flags, so the speed's valid member is the opposite: false here gives fan 1
  // "valid":true and true gives fan 2 "valid":false. The fault_flags object repeats them as the
  // card sent them, [false,true].
  r.add_fan_speed_valid(false);
  r.add_fan_speed_valid(true);
  // One drive stands against two speeds. Fan 2 must still be listed, with a null value beside its
  // unit, rather than be dropped or given fan 1's 35.
  r.add_fan_pwm_drive(35);  // fan 2 has no drive value
  EXPECT_EQ(objectOf(r),
            "{\"heater\":{\"channel\":1,\"state\":\"closed\",\"drive\":\"NaN\"},"
            "\"power\":{\"channel\":2,\"state\":\"unavailable\"}} "
            "[{\"fan\":1,\"speed\":{\"value\":1500,\"valid\":true,\"unit\":\"rpm\"},"
            "\"drive\":{\"value\":35,\"unit\":\"%\"}},"
            "{\"fan\":2,\"speed\":{\"value\":1480,\"valid\":false,\"unit\":\"rpm\"},"
            "\"drive\":{\"value\":null,\"unit\":\"%\"}}] "
            "{\"meaning\":\"true marks the card's reading at that position not valid\","
            "\"temperature\":[],\"humidity\":[],\"luminance\":[],\"brightness\":[],\"fan_speed\":[false,true],"
            "\"vibration\":[],\"door\":[],\"glass\":[],\"extern_control\":[]}");
}

// The reverse gap: the drive alone is enough to list fan 1. Its speed is null and, with no flag
// sent for it, counts as not valid.
TEST(StatusJson, AFanWithADriveButNoSpeed) {
  gen::GetControlCardStatusResponse r;
  r.add_relay_drive(0);
  r.add_relay_drive(1);
  r.add_fan_pwm_drive(20);
  EXPECT_EQ(objectOf(r),
            "{\"heater\":{\"channel\":1,\"state\":\"open\",\"drive\":0},"
            "\"power\":{\"channel\":2,\"state\":\"closed\",\"drive\":1}} "
            "[{\"fan\":1,\"speed\":{\"value\":null,\"valid\":false,\"unit\":\"rpm\"},"
            "\"drive\":{\"value\":20,\"unit\":\"%\"}}] "
            "{\"meaning\":\"true marks the card's reading at that position not valid\","
            "\"temperature\":[],\"humidity\":[],\"luminance\":[],\"brightness\":[],\"fan_speed\":[],"
            "\"vibration\":[],\"door\":[],\"glass\":[],\"extern_control\":[]}");
}

}  // namespace
}  // namespace envobench
