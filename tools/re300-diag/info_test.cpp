// The info table and JSON from fixed records: one row per reading, words for
// door, glass and vibration, "invalid (raw)" for readings not valid, and each
// reading's value and validity in JSON.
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

CardInfo sample() {
  CardInfo i;
  i.system->DeviceName = "totem \"A\"";
  i.system->DeviceID = {0x01, 0xab};
  i.system->Version = -1;
  i.system->CompiledDate = "Mar  3 2025";
  i.system->CompiledTime = "10:11:12";
  i.parameters->Relay1Closed = false;
  i.power->WorkedDuration = std::chrono::seconds(3723);
  i.power->MainVoltage = 24.1f;
  *i.smoke = {{0.5f, true}};
  i.status->ReadAt = std::chrono::system_clock::time_point{};
  i.status->Temperature = {{21.5f, true}, {30, false}};
  i.status->Door = {{1, true}, {0, true}, {1, false}};
  i.status->Glass = {{0, true}, {2, true}};
  i.status->Vibration = {{0, true}, {0.2f, true}};
  i.status->FanSpeed = {{NAN, true}};
  i.status->RelayDrive = {0, 1};
  i.status->FanPWM = {20, 0.1f};
  return i;
}

std::map<std::string, std::string> rowsByName(const CardInfo& info) {
  std::map<std::string, std::string> m;
  for (const InfoRow& r : infoRows(info)) {
    EXPECT_TRUE(m.emplace(r.name, r.value).second) << "row named twice: " << r.name;
  }
  return m;
}

TEST(InfoRows, OneRowPerReadingInWordsOrNumbers) {
  const auto rows = rowsByName(sample());
  const std::map<std::string, std::string> want = {
      {"system.device_name", "\"totem \\\"A\\\"\""},
      {"system.device_id", "01ab"},
      {"system.parameter_version", "-1"},
      {"system.compiled_date", "\"Mar  3 2025\""},
      {"parameters.fan_start_temperature", "40"},
      {"parameters.relay0", "closed"},
      {"parameters.relay1", "open"},
      {"power.worked_time", "1h2m3s"},
      {"power.main_voltage", "24.1"},
      {"power.sub_power", "0"},
      {"smoke.smoke[0]", "0.5"},
      {"status.temperature[0]", "21.5"},
      {"status.temperature[1]", "invalid (30)"},
      {"status.door[0]", "open"},
      {"status.door[1]", "closed"},
      {"status.door[2]", "invalid (1)"},
      {"status.glass[0]", "intact"},
      {"status.glass[1]", "broken"},
      {"status.vibration[0]", "no"},
      {"status.vibration[1]", "yes"},
      {"status.fan_speed[0]", "NaN"},
      {"status.relay_heater", "open"},
      {"status.relay_power", "closed"},
      {"status.fan_pwm[1]", "0.1"},
  };
  for (const auto& [name, value] : want) {
    auto it = rows.find(name);
    ASSERT_NE(it, rows.end()) << name;
    EXPECT_EQ(it->second, value) << name;
  }
  EXPECT_EQ(rows.count("status.humidity[0]"), 0u) << "an empty list has no rows";
  EXPECT_TRUE(rows.contains("status.read_at"));
}

TEST(InfoTable, AlignsTheValues) {
  const std::string table = infoTable(sample());
  std::size_t column = std::string::npos;
  std::size_t lines = 0;
  for (std::size_t start = 0; start < table.size();) {
    const std::size_t end = table.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "every row ends its line";
    const std::string line = table.substr(start, end - start);
    const std::size_t value = line.find_first_not_of(' ', line.find(' '));
    if (column == std::string::npos) column = value;
    EXPECT_EQ(value, column) << line;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, infoRows(sample()).size());
}

TEST(InfoJSON, OneObjectInAFixedOrderWithEachReadingsValidity) {
  const std::string json = infoJSON(sample());
  ASSERT_TRUE(json.ends_with("}\n"));
  EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line";
  EXPECT_TRUE(json.starts_with("{\"system\":{\"device_name\":\"totem \\\"A\\\"\",\"device_id\":\"01ab\","))
      << json;
  EXPECT_LT(json.find("\"parameters\":"), json.find("\"power\":")) << "sections in reading order";
  EXPECT_LT(json.find("\"smoke\":"), json.find("\"status\":"));
  pb::Struct s;
  ASSERT_TRUE(pb::util::JsonStringToMessage(json, &s).ok()) << json;
  const auto& f = s.fields();
  EXPECT_EQ(f.at("power").struct_value().fields().at("main_voltage").number_value(), 24.1);
  const auto& status = f.at("status").struct_value().fields();
  const auto reading = [&status](const char* key, int i) { return status.at(key).list_value().values(i).struct_value().fields(); };
  EXPECT_EQ(reading("temperature", 0).at("value").number_value(), 21.5);
  EXPECT_TRUE(reading("temperature", 0).at("valid").bool_value());
  EXPECT_EQ(reading("temperature", 1).at("value").number_value(), 30) << "the raw value of a reading not valid";
  EXPECT_FALSE(reading("temperature", 1).at("valid").bool_value());
  EXPECT_EQ(reading("door", 0).at("means").string_value(), "open");
  EXPECT_FALSE(reading("door", 2).contains("means")) << "a reading not valid means nothing";
  EXPECT_EQ(reading("glass", 1).at("means").string_value(), "broken");
  EXPECT_EQ(reading("fan_speed", 0).at("value").string_value(), "NaN") << "a valid NaN, as protobuf writes it";
  EXPECT_TRUE(reading("fan_speed", 0).at("valid").bool_value());
  EXPECT_EQ(status.at("humidity").list_value().values_size(), 0);
}

TEST(InfoTable, AFailedSectionKeepsItsPlaceAndTheOthers) {
  CardInfo info = sample();
  info.smoke = std::unexpected(base::newError("read GetSlaveShareRequest (PID 89): lost"));
  const std::string table = infoTable(info);
  EXPECT_NE(table.find("\npower.sub_power "), std::string::npos) << table;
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

// The words of a -watch line: split at blanks outside double quotes.
std::vector<std::string> watchWords(const std::string& line) {
  std::vector<std::string> words(1);
  bool inQuotes = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' && !inQuotes) {
      words.emplace_back();
      continue;
    }
    words.back() += c;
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
  ASSERT_EQ(words.size(), infoRows(info).size() + 1) << line;
  EXPECT_EQ(words.front(), "2026-12-15T02:00:00.000+00:00");
  std::map<std::string, std::string> values;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::size_t eq = words[i].find('=');
    ASSERT_NE(eq, std::string::npos) << words[i];
    values[words[i].substr(0, eq)] = words[i].substr(eq + 1);
  }
  EXPECT_EQ(values["system.device_name"], "\"totem \\\"A\\\"\"") << "a text stays quoted once";
  EXPECT_EQ(values["system.compiled_date"], "\"Mar  3 2025\"");
  EXPECT_EQ(values["status.temperature[1]"], "\"invalid (30)\"");
  EXPECT_EQ(values["status.temperature[0]"], "21.5");
  EXPECT_EQ(values["smoke.error"], "\"read GetSlaveShareRequest (PID 89): lost\"");
}

TEST(InfoLine, WatchValuesQuoteWhatWouldSplitThePair) {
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
