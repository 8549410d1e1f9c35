// The compiled schema as a whole: its size, the message order that gives the
// command identifiers, and the wire options every message shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "testing/messages.h"
#include "proto/re300/re300.pb.h"

namespace re300 {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using testsupport::schemaFile;

// The schema's messages in file order, with MsgSlaveDevice left out: the
// index of a name here is its command identifier for 1 to 108.
std::vector<std::string> identifierOrder() {
  // Index 0 holds the envelope, which is why the first request lands on 1. Leaving MsgSlaveDevice
  // out moves the names after it down by one; if it were kept, they would be one above their
  // identifiers.
  std::vector<std::string> names;
  const FileDescriptor* f = schemaFile();
  for (int i = 0; i < f->message_type_count(); ++i) {
    if (f->message_type(i)->name() != "MsgSlaveDevice") names.push_back(f->message_type(i)->name());
  }
  return names;
}

TEST(Schema, HoldsAllMessagesAndEnumsOfTheCard) {
  const FileDescriptor* f = schemaFile();
  EXPECT_EQ(f->package(), "com.protobuf.gen");
  // Required fields and closed enums, which the missing-field names depend on, are proto2
  // behaviour.
  EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO2);
  EXPECT_EQ(f->message_type_count(), 132);
  EXPECT_EQ(f->enum_type_count(), 11);
  EXPECT_EQ(f->message_type(0)->full_name(), "com.protobuf.gen.Mc30UserProWrapper");
  for (int i = 0; i < f->message_type_count(); ++i) {
    // With no nested types, a loop over the file's top-level messages sees the whole schema, as
    // the other tests here assume.
    EXPECT_EQ(f->message_type(i)->nested_type_count(), 0) << f->message_type(i)->name();
    EXPECT_EQ(f->message_type(i)->enum_type_count(), 0) << f->message_type(i)->name();
  }
}

TEST(Schema, PositionIsTheCommandIdentifierFrom1To108) {
  const std::vector<std::string> names = identifierOrder();
  // Stops before the fixed indexes below, up to names[108], could run past the end.
  ASSERT_GT(names.size(), 108u);
  EXPECT_EQ(names[0], "Mc30UserProWrapper");
  EXPECT_EQ(names[1], "GetTemperatureRequest");
  EXPECT_EQ(names[108], "GetBacklightConfigResponse");
  // Requests and responses pair up: odd identifiers are requests, the even
  // identifier after one is its response.
  for (int id = 1; id <= 107; id += 2) {
    // The loop takes 54 pairs, the last being 107 and 108. For id 1 the stem of
    // GetTemperatureRequest is GetTemperature, so names[2] must be GetTemperatureResponse.
    const std::string& req = names[id];
    const std::string& resp = names[id + 1];
    // Must be an ASSERT: the stem is cut by length, and a name shorter than the suffix would make
    // the subtraction wrap around.
    ASSERT_TRUE(req.ends_with("Request")) << id << " " << req;
    const std::string stem = req.substr(0, req.size() - std::string("Request").size());
    EXPECT_EQ(resp, stem + "Response") << id + 1;
  }
}

TEST(Schema, IdentifiersOfTheMessagesTheSystemExchanges) {
  const std::vector<std::string> names = identifierOrder();
  struct Case {
    int id;
    const char* name;
  };
  // The pairing test would still pass if two whole request and response pairs changed places;
  // fixed numbers catch such a move.
  for (const Case& c : std::vector<Case>{{19, "DebugSetFanSpeedRequest"},
                                         {21, "GetUserParameterRequest"},
                                         {47, "GetSystemConfigRequest"},
                                         {48, "GetSystemConfigResponse"},
                                         {67, "GetControlCardStatusRequest"},
                                         {68, "GetControlCardStatusResponse"},
                                         {69, "SetPowerRelayDriveStatusRequest"},
                                         {71, "SetHeaterRelayDriveStatusRequest"},
                                         {89, "GetSlaveShareRequest"},
                                         {91, "GetSlaveListRequest"},
                                         {92, "GetSlaveListResponse"},
                                         {103, "GetPowerSupplyRequest"},
                                         {104, "GetPowerSupplyResponse"}}) {
    EXPECT_EQ(names[c.id], c.name) << c.id;
  }
}

TEST(Schema, MessagesBeyondTheNumberedRangeAreAllPresent) {
  const std::vector<std::string> names = identifierOrder();
  // Skips the envelope and the 108 numbered messages, 109 names in all. Of the 132 messages 131
  // remain without MsgSlaveDevice, and 131 - 109 gives the 22 expected below.
  const std::vector<std::string> rest(names.begin() + 109, names.end());
  EXPECT_EQ(rest.size(), 22u);
  for (const char* name :
       {"GetSystemInfoRequest", "GetSystemInfoResponse", "SystemControlRequest",
        "SystemControlResponse", "SetBacklightConfigRequest", "SetBacklightDataResponse",
        "GetIapInfoRequest", "FinishIapUpdateResponse", "CheckIapDataResponse"}) {
    // Only presence is checked, not position.
    EXPECT_NE(std::find(rest.begin(), rest.end(), name), rest.end()) << name;
  }
  // Looked up directly because identifierOrder leaves it out of names.
  EXPECT_NE(testsupport::messageType("MsgSlaveDevice"), nullptr);
}

// Repeated numbers are sent unpacked, one key per element.
TEST(Schema, RepeatedNumbersCarryNoPackedOption) {
  const FileDescriptor* f = schemaFile();
  int repeatedNumbers = 0;
  for (int i = 0; i < f->message_type_count(); ++i) {
    const Descriptor* d = f->message_type(i);
    for (int j = 0; j < d->field_count(); ++j) {
      const FieldDescriptor* fd = d->field(j);
      // Strings, bytes and sub-messages cannot be packed, so only repeated numbers, bools and
      // enums are examined.
      if (!fd->is_repeated() || !fd->is_packable()) continue;
      ++repeatedNumbers;
      // The option changes the bytes: values 1 and 2 in a field 1 go out as 08 01 08 02 unpacked,
      // but as 0A 02 01 02 packed.
      EXPECT_FALSE(fd->is_packed()) << fd->full_name();
    }
  }
  // Without a repeated number in the schema the loop would check nothing and still pass.
  EXPECT_GT(repeatedNumbers, 0);
}

TEST(Schema, EnumsHaveTheCardsValues) {
  using namespace com::protobuf::gen;
  // The names are compared as text and the numbers as values, so renaming a constant or
  // renumbering it both show up. Spellings such as CONDITIN and DEFULT are the schema's and must
  // be kept as they are.
  EXPECT_EQ(SensorTypeEnum_Name(SENSOR_TYPE_FAN_SPEED), "SENSOR_TYPE_FAN_SPEED");
  EXPECT_EQ(SENSOR_TYPE_FAN_SPEED, 7);
  EXPECT_EQ(SystemAutoConditionEnum_Name(AUTO_CONDITIN_LUMINANCE), "AUTO_CONDITIN_LUMINANCE");
  EXPECT_EQ(SYSTEM_CONTROL_TYPE_DEFULT, 3);
  EXPECT_EQ(SYSTEM_CONTROL_TYPE_REBOOT, 6);
  EXPECT_EQ(FLASH_CTL_ERASE_WRITE, 8);
  EXPECT_EQ(IAP_APP_TYPE_APP, 2);
  // Starts at another constant, so that the comparison below depends on what the parse stored.
  SystemParameterControlEnum parsed = PARAM_CTL_NONE;
  ASSERT_TRUE(SystemParameterControlEnum_Parse("PARAM_CTL_SAVE", &parsed));
  EXPECT_EQ(parsed, PARAM_CTL_SAVE);

  // The refresh mask lists six bit sets; other combinations are not values.
  for (int v : {0, 1, 2, 4, 5, 255}) EXPECT_TRUE(BacklightDataRefreshMask_IsValid(v)) << v;
  // 5 (4 + 1) is declared but 3 (2 + 1) and 6 (4 + 2) are not, and 254 is 255 without its lowest
  // bit. Validity is membership in the declared list, so a mask put together from valid bits can
  // still be refused.
  for (int v : {3, 6, 7, 254}) EXPECT_FALSE(BacklightDataRefreshMask_IsValid(v)) << v;
  EXPECT_EQ(BacklightDataRefreshMask_Name(BACKLIGHT_DATA_REFRESH_MASK_DITHER_REG),
            "BACKLIGHT_DATA_REFRESH_MASK_DITHER_REG");
}

}  // namespace
}  // namespace re300
