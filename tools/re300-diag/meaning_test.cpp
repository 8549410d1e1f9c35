// What the card's numbers mean: units by field, bit masks, and the status
// readings as the client takes them, with why a reading is not valid.
#include "tools/re300-diag/meaning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/re300/catalogue.h"
#include "internal/re300/schema_pool.h"

namespace re300diag {
namespace {

using Status = com::protobuf::gen::GetControlCardStatusResponse;

// The two empty results matter as much as the units: a flag list beside a sensor list does not
// inherit its unit, and a field missing from the table gives nothing rather than a guess.
TEST(Units, WhereTheSchemaOrTheReadingsModelGivesThem) {
  EXPECT_EQ(unitOf("GetControlCardStatusResponse", "temperature_sensor"), "°C");
  EXPECT_EQ(unitOf("GetControlCardStatusResponse", "hummidy_sensor"), "%");
  EXPECT_EQ(unitOf("GetControlCardStatusResponse", "fan_speed_sensor"), "rpm");
  EXPECT_EQ(unitOf("GetPowerSupplyResponse", "main_current"), "A");
  EXPECT_EQ(unitOf("GetPowerSupplyResponse", "worked_duration"), "s");
  EXPECT_EQ(unitOf("GetTemperatureResponse", "temperature"), "°C");
  EXPECT_EQ(unitOf("GetControlCardStatusResponse", "temperature_valid"), "") << "a flag has no unit";
  EXPECT_EQ(unitOf("GetPowerSupplyResponse", "power_consumption"), "") << "no unit is known for it";
  EXPECT_EQ(withUnit("24.5", "°C"), "24.5 °C");
  EXPECT_EQ(withUnit("3", ""), "3");
}

TEST(Fields, BitMasksAndFaultFlagNotes) {
  // The lookup can return null, and the lines below dereference it, hence the ASSERT rather than
  // an EXPECT.
  const auto* config = re300::schemaMessage("GetSystemConfigResponse");
  ASSERT_NE(config, nullptr);
  EXPECT_TRUE(isBitMask(config->FindFieldByName("log_mask")));
  EXPECT_FALSE(isBitMask(config->FindFieldByName("log_period")));
  // Matches a phrase, not the whole note, so the rest of the wording can change freely.
  EXPECT_NE(fieldNote("GetControlCardStatusResponse", "door_valid").find("fault flags"), std::string_view::npos);
  EXPECT_EQ(fieldNote("GetTemperatureResponse", "is_valid"), "") << "a plain validity flag";
  EXPECT_EQ(relayName(0), "HEATER");
  EXPECT_EQ(relayName(1), "POWER");
  EXPECT_EQ(relayName(2), "");
}

// The readings keep the client's rules; the flags only say why.
TEST(StatusReadings, AsTheClientTakesThemWithWhy) {
  Status s;
  for (float v : {24.5f, 23.0f, -20.0f, 18.0f}) s.add_temperature_sensor(v);
  for (bool f : {false, false, false, true}) s.add_temperature_valid(f);
  s.add_hummidy_sensor(40);
  s.add_hummidy_sensor(50);
  s.add_hummidy_valid(false);
  s.add_door_sensor(0);
  s.add_door_valid(false);
  const std::vector<ReadingList> lists = statusReadings(s);
  ASSERT_EQ(lists.size(), 9u);
  EXPECT_EQ(readingLines(lists),
            "temperature[0]: 24.5 °C ok\n"
            "temperature[1]: 23 °C not valid: channel 1, the DS18B20 probe, is never taken as valid; the card flags it valid\n"
            "temperature[2]: -20 °C not valid: -20 is taken as no sensor\n"
            "temperature[3]: 18 °C not valid: the card flags it faulty\n"
            "humidity[0]: 40 % ok\n"
            "humidity[1]: 50 % not valid: the card sent no fault flag for it\n"
            "luminance: not reported\n"
            "brightness: not reported\n"
            "fan_speed: not reported\n"
            "vibration: not reported\n"
            "door[0]: closed (the reading is valid)\n"
            "glass: not reported\n"
            "extern_control: not reported\n");
  EXPECT_TRUE(readingsJson(lists).dump().starts_with(
      "{\"temperature\":[{\"value\":24.5,\"unit\":\"°C\",\"valid\":true},{\"value\":23,\"unit\":\"°C\","
      "\"valid\":false,\"why\":\"channel 1, the DS18B20 probe, is never taken as valid; the card flags it valid\"},"))
      << readingsJson(lists).dump();

  // The schema pool's message reads the same.
  auto dynamic = re300::newMessage(re300::responseForRequest(67));
  ASSERT_TRUE(dynamic->ParseFromString(s.SerializeAsString()));
  EXPECT_EQ(readingLines(statusReadings(*dynamic)), readingLines(lists));
}

// Where the status's fault flag for the probe and the probe's own check
// disagree, the note says so; where they agree or the flag is unknown, it
// only says what the check is.
TEST(ProbeReadNote, ExplainsADisagreementWithTheStatusFlag) {
  const std::string base =
      "the DS18B20 probe's own check; info and the status read never take channel 1 as valid, whatever it says";
  EXPECT_EQ(probeReadNote(std::nullopt, true), base);
  EXPECT_EQ(probeReadNote(false, true), base);
  EXPECT_EQ(probeReadNote(true, false), base);
  EXPECT_EQ(probeReadNote(true, true), base + "; the status read flags channel 1 faulty, this read says valid");
  EXPECT_EQ(probeReadNote(false, false), base + "; the status read flags channel 1 valid, this read says not valid");
}

}  // namespace
}  // namespace re300diag
