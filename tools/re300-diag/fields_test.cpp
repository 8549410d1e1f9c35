// How a message's fields show: the same rules for text and JSON, checked on
// messages built here with the awkward values a card may send.
#include "tools/re300-diag/fields.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/re300/schema_pool.h"
#include "proto/re300/re300.pb.h"

namespace re300diag {
namespace {

namespace gen = com::protobuf::gen;
namespace pb = google::protobuf;

// re300-diag prints the schema pool's messages; these tests build theirs with
// the schema's classes and print them as re300-diag would have them.
std::string fieldLines(const pb::MessageLite& m) { return re300diag::fieldLines(*re300::toSchemaMessage(m)); }
Json fieldsJson(const pb::MessageLite& m) { return re300diag::fieldsJson(*re300::toSchemaMessage(m)); }
std::string requestLine(const pb::MessageLite& m) { return re300diag::requestLine(*re300::toSchemaMessage(m)); }
Json setFieldsJson(const pb::MessageLite& m) { return re300diag::setFieldsJson(*re300::toSchemaMessage(m)); }

TEST(FieldLines, ShowsValuesReadably) {
  gen::GetSystemConfigResponse m;
  m.set_device_name("Tötem \"7\"\n");
  m.set_device_uuid(std::string("\x00\xab\x10", 3));
  m.set_log_period(300);
  const std::string lines = fieldLines(m);
  EXPECT_TRUE(lines.starts_with("device_name: \"Tötem \\\"7\\\"\\n\"\nlog_period: 300\n")) << "UTF-8 as it is\n" << lines;
  EXPECT_NE(lines.find("\ndevice_uuid: 00ab10\n"), std::string::npos) << "bytes in hex\n" << lines;
  EXPECT_NE(lines.find("\ncompiled_date: \"\"  # default\n"), std::string::npos) << lines;

  const std::string json = fieldsJson(m).dump();
  EXPECT_TRUE(json.starts_with("{\"fields\":{\"device_name\":\"Tötem \\\"7\\\"\\n\",\"log_period\":300,")) << json;
  EXPECT_NE(json.find("\"device_uuid\":\"00ab10\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"absent\":[\"log_mask\","), std::string::npos) << json;
}

TEST(FieldLines, FloatsAndListsInTheirShortForm) {
  gen::GetControlCardStatusResponse m;
  m.add_temperature_sensor(21.75f);
  m.add_temperature_sensor(NAN);
  m.add_temperature_sensor(-INFINITY);
  m.add_door_valid(true);
  EXPECT_NE(fieldLines(m).find("\ntemperature_sensor: [21.75 NaN -Inf]\n"), std::string::npos) << fieldLines(m);
  EXPECT_TRUE(fieldLines(m).starts_with("temperature_valid: []\n")) << fieldLines(m);
  EXPECT_NE(fieldsJson(m).dump().find("\"temperature_sensor\":[21.75,\"NaN\",\"-Infinity\"]"), std::string::npos)
      << fieldsJson(m).dump();
}

TEST(FieldLines, AnEnumNumberTheSchemaDoesNotKnow) {
  // The parser keeps an unknown enum number aside, as the card's bytes hold it.
  gen::GetAutoRunEntryResponse sent;
  sent.set_condition_type(gen::AUTO_CONDITIN_GLASS);
  std::string bytes = sent.SerializeAsString();
  bytes[1] = 42;  // field 2, varint: the value byte
  gen::GetAutoRunEntryResponse m;
  ASSERT_TRUE(m.ParseFromString(bytes));
  ASSERT_FALSE(m.has_condition_type());
  EXPECT_NE(fieldLines(m).find("\ncondition_type: 42 (not a value of SystemAutoConditionEnum)\n"), std::string::npos)
      << fieldLines(m);
  const std::string json = fieldsJson(m).dump();
  EXPECT_NE(json.find("\"condition_type\":42,"), std::string::npos) << json;
  EXPECT_EQ(json.find("\"condition_type\"", json.find("\"absent\"")), std::string::npos) << "present: " << json;

  // A field number the schema lacks.
  gen::GetAutoRunEntryResponse extra;
  extra.mutable_unknown_fields()->append("\x98\x06\x07", 3);  // field 99, varint 7
  EXPECT_NE(fieldLines(extra).find("\nfield 99: 7  # not in the schema\n"), std::string::npos) << fieldLines(extra);
  EXPECT_NE(fieldsJson(extra).dump().find("\"unknown\":[{\"number\":99,\"value\":7}]"), std::string::npos);
}

TEST(RequestLine, TheRequestAsSent) {
  gen::GetTemperatureRequest t;
  t.set_ch(2);
  EXPECT_EQ(requestLine(t), "GetTemperatureRequest { ch: 2 }");
  EXPECT_EQ(requestLine(gen::GetPowerSupplyRequest()), "GetPowerSupplyRequest {}");
  gen::GetDriveStatusRequest d;
  d.set_type(gen::DRIVE_TYPE_RELAY);
  EXPECT_EQ(requestLine(d), "GetDriveStatusRequest { type: DRIVE_TYPE_RELAY }");
  EXPECT_EQ(setFieldsJson(d).dump(), "{\"type\":\"DRIVE_TYPE_RELAY\"}");
}

}  // namespace
}  // namespace re300diag
