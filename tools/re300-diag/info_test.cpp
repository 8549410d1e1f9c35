// The info table and JSON from fixed records: one row per reading, words for
// door, glass and vibration, units, why a reading is not valid, "not
// reported" for what the card leaves out, and each reading's value, unit and
// validity in JSON.
#include "tools/re300-diag/info.h"

#include <gtest/gtest.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace re300diag {
namespace {

namespace pb = google::protobuf;

// Default construction leaves each section holding a value rather than an error, which is why the
// arrows below can write into it without any read. Tests that need a failed section overwrite one
// afterwards, so this record must stay free of errors. Fields not set here keep the defaults of
// their types, and some expected rows depend on those.
CardInfo sample() {
  CardInfo i;
  // The inner quotes make the escaping visible: the table, the JSON and the -watch line must each
  // carry them without ending the text early.
  i.system->DeviceName = "totem \"A\"";
  // The first byte is below 0x10, so the expected "01ab" shows that each byte prints as two digits
  // and the leading zero is kept.
  i.system->DeviceID = {0x01, 0xab};
  i.system->Version = -1;
  i.system->CompiledDate = "Mar  3 2025";
  i.system->CompiledTime = "10:11:12";
  i.firmware->version = 7;
  i.parameters->Relay1Closed = false;
  i.power->supply.WorkedDuration = std::chrono::seconds(3723);
  // 24.1f widened to a double is about 24.1000004. The expected "24.1 V" and the exact JSON
  // comparison with 24.1 therefore pass only if the float's shortest decimal form is written.
  i.power->supply.MainVoltage = 24.1f;
  *i.smoke = {{0.5f, true}};
  i.status->readAt = std::chrono::system_clock::time_point{};
  auto& r = i.status->response;
  for (float v : {21.5f, 30.0f}) r.add_temperature_sensor(v);
  // False means no fault, so both temperatures arrive flagged valid. Channel 1 must still show as
  // not valid, which tells the client's probe rule apart from the card's flag.
  for (bool f : {false, false}) r.add_temperature_valid(f);
  for (float v : {1.0f, 0.0f, 1.0f}) r.add_door_sensor(v);
  // Only the third door is flagged faulty. Its value 1 would otherwise read "open", so the row
  // proves that a faulty reading gets its raw number and a reason, not a word.
  for (bool f : {false, false, true}) r.add_door_valid(f);
  for (float v : {0.0f, 2.0f}) r.add_glass_sensor(v);
  for (bool f : {false, false}) r.add_glass_valid(f);
  // 0.2 checks that any value other than zero counts as vibration, not just 1.
  for (float v : {0.0f, 0.2f}) r.add_virbration_sensor(v);
  for (bool f : {false, false}) r.add_virbration_valid(f);
  // NaN with a clear fault flag counts as a valid reading, so it must come through as a value and
  // not as a missing or refused one.
  r.add_fan_speed_sensor(NAN);
  r.add_fan_speed_valid(false);
  r.add_relay_drive(0);
  r.add_relay_drive(1);
  r.add_fan_pwm_drive(20);
  r.add_fan_pwm_drive(0.1f);
  return i;
}

// Looking rows up by name keeps the tests independent of row order, but a map would silently drop
// a second row of the same name. The insertion result is therefore checked, and a duplicate fails
// the test that called this.
std::map<std::string, std::string> rowsByName(const CardInfo& info) {
  std::map<std::string, std::string> m;
  for (const InfoRow& r : infoRows(info)) {
    EXPECT_TRUE(m.emplace(r.name, r.value).second) << "row named twice: " << r.name;
  }
  return m;
}

TEST(InfoRows, OneRowPerReadingInWordsOrNumbers) {
  const auto rows = rowsByName(sample());
  // This is a selection, not the full list, so a new row does not break the test. The fan start
  // temperature, the humidity limit and the closed heater relay are not set in sample(); they pin
  // the defaults of the user parameters.
  const std::map<std::string, std::string> want = {
      {"system.device_name", "\"totem \\\"A\\\"\""},
      {"system.device_id", "01ab"},
      {"system.parameter_version", "-1"},
      {"system.compiled_date", "\"Mar  3 2025\""},
      {"firmware.version", "7"},
      {"parameters.fan_start_temperature", "40 °C"},
      {"parameters.heater_humidity_max", "80 %"},
      {"parameters.relay0_heater", "closed"},
      {"parameters.relay1_power", "open"},
      {"power.worked_time", "3723 s"},
      {"power.main_voltage", "24.1 V"},
      {"power.sub_power", "0 W"},
      {"smoke.smoke[0]", "0.5 ok"},
      {"status.temperature[0]", "21.5 °C ok"},
      {"status.temperature[1]", "30 °C not valid: channel 1, the DS18B20 probe, is never taken as valid; the card flags it valid"},
      {"status.door[0]", "open (the reading is valid)"},
      {"status.door[1]", "closed (the reading is valid)"},
      {"status.door[2]", "1 not valid: the card flags it faulty"},
      {"status.glass[0]", "intact (the reading is valid)"},
      {"status.glass[1]", "broken (the reading is valid)"},
      {"status.vibration[0]", "no (the reading is valid)"},
      {"status.vibration[1]", "yes (the reading is valid)"},
      {"status.fan_speed[0]", "NaN rpm ok"},
      {"status.humidity", "not reported"},
      {"status.relay_heater", "open"},
      {"status.relay_power", "closed"},
      {"status.relay_drive[0]", "0 (HEATER)"},
      {"status.relay_drive[1]", "1 (POWER)"},
      {"status.fan_pwm[1]", "0.1"},
      {"status.luminance_pwm", "not reported"},
  };
  for (const auto& [name, value] : want) {
    auto it = rows.find(name);
    // The assertion stops the test here, because the next line would otherwise dereference the end
    // iterator when a row is missing.
    ASSERT_NE(it, rows.end()) << name;
    EXPECT_EQ(it->second, value) << name;
  }
  EXPECT_EQ(rows.count("status.humidity[0]"), 0u) << "an empty list has its one row";
  // The result row exists only for a refused supply; its absence here is the counterpart of the
  // refused case tested further down.
  EXPECT_FALSE(rows.contains("power.result")) << "a power supply that was not refused";
  EXPECT_TRUE(rows.contains("status.read_at"));
}

TEST(InfoTable, AlignsTheValues) {
  const std::string table = infoTable(sample());
  std::size_t column = std::string::npos;
  std::size_t lines = 0;
  // Each pass takes one line and moves past its newline, so the loop ends exactly at the end of
  // the table when the last row is terminated too.
  for (std::size_t start = 0; start < table.size();) {
    const std::size_t end = table.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "every row ends its line";
    const std::string line = table.substr(start, end - start);
    // Names hold no blank, so the first blank ends the name and the next character that is not a
    // blank starts the value. That position must be the same on each line, whatever the length of
    // the name.
    const std::size_t value = line.find_first_not_of(' ', line.find(' '));
    if (column == std::string::npos) column = value;
    EXPECT_EQ(value, column) << line;
    ++lines;
    start = end + 1;
  }
  // Equal counts also show that no value brought a newline of its own into the table.
  EXPECT_EQ(lines, infoRows(sample()).size());
}

TEST(InfoJSON, OneObjectInAFixedOrderWithEachReadingsValidity) {
  const std::string json = infoJSON(sample());
  ASSERT_TRUE(json.ends_with("}\n"));
  // The first newline found is also the last character, so there is no other one before it.
  EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line";
  EXPECT_TRUE(json.starts_with("{\"system\":{\"device_name\":\"totem \\\"A\\\"\",\"device_id\":\"01ab\","))
      << json;
  EXPECT_LT(json.find("\"parameters\":"), json.find("\"power\":")) << "sections in reading order";
  EXPECT_LT(json.find("\"smoke\":"), json.find("\"status\":"));
  // Parsing with protobuf's own JSON reader checks that the text is well-formed, independently of
  // the writer under test. The order of members is lost in the parsed map, which is why the order
  // is checked on the raw text above.
  pb::Struct s;
  ASSERT_TRUE(pb::util::JsonStringToMessage(json, &s).ok()) << json;
  const auto& f = s.fields();
  EXPECT_EQ(f.at("power").struct_value().fields().at("main_voltage").number_value(), 24.1);
  EXPECT_EQ(f.at("power").struct_value().fields().at("units").struct_value().fields().at("main_voltage").string_value(),
            "V");
  EXPECT_EQ(f.at("power").struct_value().fields().at("worked_time").number_value(), 3723)
      << "in seconds, as the dump's worked_duration";
  EXPECT_EQ(f.at("power").struct_value().fields().at("units").struct_value().fields().at("worked_time").string_value(),
            "s");
  EXPECT_EQ(f.at("firmware").struct_value().fields().at("version").number_value(), 7);
  const auto& status = f.at("status").struct_value().fields();
  // The lambda returns a copy of the reading's members, so what at() refers to lives only until
  // the end of the full expression. Use it within one statement and keep no reference to it.
  const auto reading = [&status](const char* key, int i) { return status.at(key).list_value().values(i).struct_value().fields(); };
  EXPECT_EQ(reading("temperature", 0).at("value").number_value(), 21.5);
  EXPECT_TRUE(reading("temperature", 0).at("valid").bool_value());
  EXPECT_EQ(reading("temperature", 0).at("unit").string_value(), "°C");
  EXPECT_EQ(reading("temperature", 1).at("why").string_value(), "channel 1, the DS18B20 probe, is never taken as valid; the card flags it valid");
  EXPECT_EQ(reading("temperature", 1).at("value").number_value(), 30) << "the raw value of a reading not valid";
  EXPECT_FALSE(reading("temperature", 1).at("valid").bool_value());
  EXPECT_EQ(reading("door", 0).at("means").string_value(), "open");
  EXPECT_FALSE(reading("door", 2).contains("means")) << "a reading not valid means nothing";
  EXPECT_EQ(reading("glass", 1).at("means").string_value(), "broken");
  // JSON has no number for NaN, so the value arrives as a string and number_value() would not show
  // it.
  EXPECT_EQ(reading("fan_speed", 0).at("value").string_value(), "NaN") << "a valid NaN, as protobuf writes it";
  EXPECT_TRUE(reading("fan_speed", 0).at("valid").bool_value());
  EXPECT_EQ(status.at("humidity").list_value().values_size(), 0);
  EXPECT_FALSE(f.contains("summary")) << "no reads were counted";
}

TEST(InfoTable, AFailedSectionKeepsItsPlaceAndTheOthers) {
  CardInfo info = sample();
  // Replacing the value with an error imitates one failed read while the other sections keep their
  // data.
  info.smoke = std::unexpected(base::newError("read GetSlaveShareRequest (PID 89): lost"));
  const std::string table = infoTable(info);
  // The leading newline ties the match to the start of a row and the trailing blank to the end of
  // the name, so a longer name cannot match by accident.
  EXPECT_NE(table.find("\npower.sub_power "), std::string::npos) << table;
  // One search covers three things: the failed section has a single row, the row is not padded to
  // the value column, and the status rows follow directly after it.
  EXPECT_NE(table.find("\nsmoke: error: read GetSlaveShareRequest (PID 89): lost\nstatus.read_at "), std::string::npos)
      << table;
  EXPECT_EQ(info.firstError().text(), "read GetSlaveShareRequest (PID 89): lost");
  EXPECT_FALSE(sample().firstError());

  pb::Struct s;
  ASSERT_TRUE(pb::util::JsonStringToMessage(infoJSON(info), &s).ok());
  const auto& smoke = s.fields().at("smoke").struct_value().fields();
  EXPECT_EQ(smoke.at("error").string_value(), "read GetSlaveShareRequest (PID 89): lost");
  EXPECT_TRUE(s.fields().at("status").struct_value().fields().contains("door"));
}

TEST(InfoRows, ARefusedPowerSupplyAndMissingRelaysSaySo) {
  CardInfo info = sample();
  info.power->refused = true;
  // With one entry left, position 0 answers for the heater relay and position 1 does not exist.
  // The power relay must then read "not reported" rather than "open", which would be a claim about
  // its state.
  info.status->response.clear_relay_drive();
  info.status->response.add_relay_drive(1);
  // A planned count above zero is what makes the summary appear in the JSON.
  info.tally = Tally{.planned = 6, .answered = 5, .refused = 1};
  const auto rows = rowsByName(info);
  EXPECT_EQ(rows.at("power.result"), "refused: the card's result is false; the readings show as they read");
  EXPECT_EQ(rows.at("status.relay_heater"), "closed");
  EXPECT_EQ(rows.at("status.relay_power"), "not reported");
  pb::Struct s;
  ASSERT_TRUE(pb::util::JsonStringToMessage(infoJSON(info), &s).ok());
  // The key stays present with null, so a reader of the JSON can rely on it; at() would fail if it
  // were left out.
  EXPECT_EQ(s.fields().at("status").struct_value().fields().at("relay_power").kind_case(), pb::Value::kNullValue);
  const auto& summary = s.fields().at("summary").struct_value().fields();
  EXPECT_EQ(summary.at("reads").number_value(), 6);
  EXPECT_EQ(summary.at("refused").number_value(), 1);
  // A refused read is counted apart from a failed one, so one refusal leaves this at zero.
  EXPECT_EQ(summary.at("failed").number_value(), 0);
}

TEST(InfoLine, ValuesWithBlanksAreQuoted) {
  const std::string line = infoLine(sample(), "T", false);
  // The blanks around the pattern make it match a whole pair, quotes included.
  EXPECT_NE(line.find(" status.temperature[0]=\"21.5 °C ok\" "), std::string::npos) << line;
  EXPECT_NE(line.find(" status.relay_power=closed "), std::string::npos) << line;
}

// The words of a -watch line: split at blanks outside double quotes.
std::vector<std::string> watchWords(const std::string& line) {
  // Starting with one empty word lets characters be appended at once. Two blanks in a row would
  // give an empty word, which the word count in the test below would catch.
  std::vector<std::string> words(1);
  bool inQuotes = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' && !inQuotes) {
      words.emplace_back();
      continue;
    }
    words.back() += c;
    // Within quotes a backslash takes the next character along, so an escaped quote does not end
    // the quoted text. The device name "totem \"A\"" thus stays one word despite its blank.
    if (c == '\\' && inQuotes && i + 1 < line.size()) {
      words.back() += line[++i];
    } else if (c == '"') {
      inQuotes = !inQuotes;
    }
  }
  return words;
}

TEST(InfoLine, EachRowIsOneNameValueWordAValueWithBlanksQuoted) {
  CardInfo info = sample();
  info.smoke = std::unexpected(base::newError("read GetSlaveShareRequest (PID 89): lost"));
  const std::string line = infoLine(info, "2026-12-15T02:00:00.000+00:00", false);
  ASSERT_TRUE(line.ends_with("\n"));
  const std::vector<std::string> words = watchWords(line.substr(0, line.size() - 1));
  // The extra word is the time at the front, which has no name.
  ASSERT_EQ(words.size(), infoRows(info).size() + 1) << line;
  EXPECT_EQ(words.front(), "2026-12-15T02:00:00.000+00:00");
  std::map<std::string, std::string> values;
  for (std::size_t i = 1; i < words.size(); ++i) {
    // The pair is split at its first equals sign, so one inside a quoted value stays with the
    // value.
    const std::size_t eq = words[i].find('=');
    ASSERT_NE(eq, std::string::npos) << words[i];
    values[words[i].substr(0, eq)] = words[i].substr(eq + 1);
  }
  EXPECT_EQ(values["system.device_name"], "\"totem \\\"A\\\"\"") << "a text stays quoted once";
  EXPECT_EQ(values["system.compiled_date"], "\"Mar  3 2025\"");
  EXPECT_EQ(values["status.temperature[1]"], "\"30 °C not valid: channel 1, the DS18B20 probe, is never taken as valid; the card flags it valid\"");
  EXPECT_EQ(values["status.temperature[0]"], "\"21.5 °C ok\"");
  // The failed section's pair is named smoke.error, so a reader can tell an error from a reading
  // by the name alone.
  EXPECT_EQ(values["smoke.error"], "\"read GetSlaveShareRequest (PID 89): lost\"");
}

TEST(InfoLine, WatchValuesQuoteWhatWouldSplitThePair) {
  // The cases cover a plain value, an empty one that needs quotes to be visible, each kind of
  // character that forces quoting, a text already quoted that must not be quoted twice, and a lone
  // closing quote that does not count as quoted.
  for (const auto& [value, want] : std::vector<std::pair<std::string, std::string>>{
           {"21.5", "21.5"},
           {"", "\"\""},
           {"a b", "\"a b\""},
           {"a=b", "\"a=b\""},
           {"tab\there", "\"tab\\there\""},
           {"\"already\"", "\"already\""},
           {"half\"", "\"half\\\"\""},
       }) {
    EXPECT_EQ(watchValue(value), want) << value;
  }
}

}  // namespace
}  // namespace re300diag
