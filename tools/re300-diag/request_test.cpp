// Resolving what a read names and setting its request fields: every refusal
// here happens before anything could be sent.
#include "tools/re300-diag/request.h"

#include "internal/re300/schema_pool.h"

#include <gtest/gtest.h>

#include "internal/re300/message_codec.h"
#include "proto/re300/re300.pb.h"

namespace re300diag {
namespace {

namespace gen = com::protobuf::gen;

// Each row gives a spelling that resolve accepts and what it must give. Rows with schema false
// expect the label "PID n", because label has no message name to print for them.
TEST(ReadRequest, ResolvesNamesAndIdentifiers) {
  struct Case {
    const char* text;
    std::int32_t pid;
    bool schema;
    const char* label;
  };
  // A leading plus sign is read as part of a decimal identifier, and 0x19 is 1*16 + 9 = 25.
  // "systemi" is about as short as that name can get: "sys" also begins two other requests and is
  // refused in a later test.
  for (const Case& c : {Case{"GetTemperatureRequest", 1, true, "GetTemperatureRequest"},
                        Case{"1", 1, true, "GetTemperatureRequest"},
                        Case{"+67", 67, true, "GetControlCardStatusRequest"},
                        Case{"1025", 1025, true, "GetSystemInfoRequest"},
                        Case{"517", 517, false, "PID 517"},
                        Case{"1162", 1162, false, "PID 1162"},
                        // Outside the allowlist: resolved, left to the client to refuse.
                        Case{"SetPowerRelayDriveStatusRequest", 69, true, "SetPowerRelayDriveStatusRequest"},
                        Case{"68", 68, false, "PID 68"},
                        Case{"-4", -4, false, "PID -4"},
                        Case{"0x19", 25, true, "GetSensorStatusRequest"},
                        Case{"gettemperaturerequest", 1, true, "GetTemperatureRequest"},
                        Case{"temperature", 1, true, "GetTemperatureRequest"},
                        Case{"PowerSupply", 103, true, "GetPowerSupplyRequest"},
                        Case{"GetPowerSupply", 103, true, "GetPowerSupplyRequest"},
                        Case{"powersupplyrequest", 103, true, "GetPowerSupplyRequest"},
                        Case{"SETPOWERRELAYDRIVESTATUSREQUEST", 69, true, "SetPowerRelayDriveStatusRequest"},
                        Case{"0X3", 3, true, "GetHumidityRequest"},
                        // The beginning of one request's name, with or without Get.
                        Case{"temp", 1, true, "GetTemperatureRequest"},
                        Case{"TEMP", 1, true, "GetTemperatureRequest"},
                        Case{"GetTemp", 1, true, "GetTemperatureRequest"},
                        Case{"powersup", 103, true, "GetPowerSupplyRequest"},
                        Case{"logstat", 97, true, "GetLogStatusInfoRequest"},
                        Case{"systemi", 1025, true, "GetSystemInfoRequest"}}) {
    auto r = ReadRequest::resolve(c.text);
    // The assertion has to come before r is dereferenced. The text after << is evaluated only when
    // the check fails, so error() is not asked of a good result.
    ASSERT_TRUE(r) << c.text << ": " << r.error().text();
    EXPECT_EQ(r->pid(), c.pid) << c.text;
    EXPECT_EQ(r->hasSchema(), c.schema) << c.text;
    EXPECT_EQ(r->label(), c.label) << c.text;
  }
}

// The typed name lacks one letter of the real one, near enough for a suggestion, and the text is
// compared whole.
TEST(ReadRequest, RefusesUnknownNamesNamingTheClosestAllowlisted) {
  auto r = ReadRequest::resolve("GetTemperatureRequst");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unknown request \"GetTemperatureRequst\"; closest allowlisted: GetTemperatureRequest");

  // Number-like texts are read as identifiers and never get name suggestions.
  for (const char* text : {"99999999999", "-0x80000001", "1e3", "0x", "1.5", "+-1", ""}) {
    // 99999999999 is above the int32 maximum of 2147483647, and -0x80000001 is -2147483649, one
    // below the minimum. The others start like a number but are no integer: "0x" has no digits,
    // and "+-1" has two signs.
    auto bad = ReadRequest::resolve(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().text().find("closest"), std::string::npos) << bad.error().text();
  }
  // A well-formed number that does not fit gets its own message, which repeats the digits as
  // typed.
  EXPECT_EQ(ReadRequest::resolve("99999999999").error().text(), "identifier 99999999999 is out of range");
}

// Gives the bytes that would travel for r. It takes request() as a MessageLite, so it serves
// schema messages and raw payloads alike.
std::string serialized(const ReadRequest& r) {
  auto bytes = re300::marshal(r.request());
  // ASSERT_TRUE cannot be used in a function that returns a value. EXPECT_TRUE records the
  // failure, and value_or lets the caller go on with an empty string.
  EXPECT_TRUE(bytes) << bytes.error().text();
  return bytes.value_or("");
}

TEST(ReadRequest, SetsFieldsAsTheTextFormatWritesThem) {
  auto r = ReadRequest::resolve("GetDriveAttributeRequest");
  ASSERT_TRUE(r);
  // A base::Error is true when it holds an error, so ASSERT_FALSE here means that the assignments
  // were taken.
  ASSERT_FALSE(r->setFields({"type=DRIVE_TYPE_RELAY", "channel=1"}));
  gen::GetDriveAttributeRequest want;
  want.set_type(gen::DRIVE_TYPE_RELAY);
  want.set_channel(1);
  // The request is a message built through the schema and want is a generated class, so the two
  // are compared by their bytes and not as objects.
  EXPECT_EQ(serialized(*r), want.SerializeAsString());
}

TEST(ReadRequest, FillsRequiredFieldsLeftUnset) {
  auto r = ReadRequest::resolve("GetTemperatureRequest");
  ASSERT_TRUE(r);
  // Even without assignments the call is needed, since it is setFields that gives the required
  // fields their defaults.
  ASSERT_FALSE(r->setFields({}));
  EXPECT_TRUE(r->request().IsInitialized());
  gen::GetTemperatureRequest want;
  // Setting ch to 0 makes it present, and a present field is written even when it is zero. Without
  // this line want would serialize to nothing and would not match.
  want.set_ch(0);
  EXPECT_EQ(serialized(*r), want.SerializeAsString());
}

TEST(ReadRequest, RepeatedFieldsTakeOneElementPerAssignment) {
  // GetSlaveShareRequest has no repeated field; the smallest request with
  // one is looked up from the schema so the test stays true to it.
  for (const std::string& name : re300::schemaMessageNames()) {
    const auto* d = re300::schemaMessage(name);
    if (!d->name().ends_with("Request")) continue;
    for (int j = 0; j < d->field_count(); ++j) {
      const auto* f = d->field(j);
      // The search stops at a float field because the check below reads the elements back with
      // GetRepeatedFloat, which works for that type only.
      if (!f->is_repeated() || f->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_FLOAT) continue;
      auto r = ReadRequest::resolve(d->name());
      ASSERT_TRUE(r) << d->name();
      // Naming a field twice is an error for a single field (see RefusesBadAssignments), while
      // here each assignment appends an element.
      ASSERT_FALSE(r->setFields({f->name() + "=1.5", f->name() + "=2"})) << d->name();
      auto m = re300::newSchemaMessage(d);
      // The bytes are parsed into a message made from d, because reflection accepts f only on a
      // message of the descriptor that f belongs to.
      ASSERT_TRUE(m->ParsePartialFromString(serialized(*r)));
      ASSERT_EQ(m->GetReflection()->FieldSize(*m, f), 2);
      // Index 1 is the second assignment, so this checks the order as well, and that "2" without a
      // decimal point is read as a float.
      EXPECT_EQ(m->GetReflection()->GetRepeatedFloat(*m, f, 1), 2.0f);
      return;
    }
  }
  // Reached only when the loop found no such field. The test then reports a skip instead of
  // passing without having checked anything.
  GTEST_SKIP() << "the schema has no request with a repeated float field";
}

// "getlog" must name the same two requests as "log", since a beginning may include Get or leave it
// out. The message quotes the text as typed.
TEST(ReadRequest, ABeginningSeveralRequestsShareNamesThem) {
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"sys", "request \"sys\" is ambiguous; it begins: GetSystemConfigRequest, GetSystemAddressRequest, "
                   "GetSystemInfoRequest"},
           {"log", "request \"log\" is ambiguous; it begins: GetLogStatusInfoRequest, GetLogItemDataRequest"},
           {"getlog", "request \"getlog\" is ambiguous; it begins: GetLogStatusInfoRequest, GetLogItemDataRequest"},
       }) {
    auto r = ReadRequest::resolve(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), want);
  }
}

// One missing letter still earns a suggestion, while a name with nothing near it gets the pointer
// to the list subcommand. PowerRelayDriveStatus resolves only when its whole message name is
// given, as the first test does.
TEST(ReadRequest, SuggestsOnlyNamesNearEnough) {
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"GetTempratureRequest", "unknown request \"GetTempratureRequest\"; closest allowlisted: GetTemperatureRequest"},
           {"xyz", "unknown request \"xyz\"; re300-diag list shows what can be read"},
           // Short forms of a Set request are not taken.
           {"PowerRelayDriveStatus", "unknown request \"PowerRelayDriveStatus\"; re300-diag list shows what can be read"},
       }) {
    auto r = ReadRequest::resolve(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), want);
  }
}

TEST(ReadRequest, FieldNamesInAnyCase) {
  auto r = ReadRequest::resolve("temperature");
  ASSERT_TRUE(r);
  // The value 3 differs from the default 0, so an assignment that was dropped because of its
  // letter case would show in the bytes.
  ASSERT_FALSE(r->setFields({"CH=3"}));
  gen::GetTemperatureRequest want;
  want.set_ch(3);
  EXPECT_EQ(serialized(*r), want.SerializeAsString());
}

TEST(ReadRequest, EnumValuesByNameInAnyCaseOrByNumber) {
  // The schema's name, the short name without the prefix all values share,
  // the beginning of either, or the number.
  for (const char* value : {"DRIVE_TYPE_RELAY", "drive_type_relay", "2", "relay", "RELAY", "rel", "DRIVE_TYPE_R"}) {
    // Every spelling starts from a fresh request, so a value set by an earlier one cannot hide a
    // failure. "rel" begins the short name and "DRIVE_TYPE_R" the whole one, and relay is the only
    // value that either can mean.
    auto r = ReadRequest::resolve("GetDriveStatusRequest");
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->setFields({std::string("type=") + value})) << value;
    gen::GetDriveStatusRequest want;
    want.set_type(gen::DRIVE_TYPE_RELAY);
    EXPECT_EQ(serialized(*r), want.SerializeAsString()) << value;
  }
}

TEST(ReadRequest, RefusesBadAssignments) {
  struct Case {
    const char* target;
    std::vector<std::string> assignments;
    const char* want;
  };
  // "DRIVE_TYPE_" begins all three names and is called ambiguous, while 7 is a readable number
  // outside the values 0 to 2. An empty VALUE also begins every name, yet is refused as no value
  // at all.
  for (const Case& c : std::vector<Case>{
           {"GetTemperatureRequest", {"chh=1"}, "GetTemperatureRequest has no field \"chh\"; its fields: ch"},
           {"GetTemperatureRequest", {"ch"}, "\"ch\" is not FIELD=VALUE"},
           {"GetTemperatureRequest", {"ch=abc"}, "field ch of GetTemperatureRequest: \"abc\" does not parse as int32"},
           {"GetTemperatureRequest", {"ch=1.5"}, "field ch of GetTemperatureRequest: \"1.5\" does not parse as int32"},
           {"GetTemperatureRequest", {"ch=1", "ch=2"}, "field ch of GetTemperatureRequest is given twice"},
           {"GetDriveStatusRequest", {"type=DRIVE_TYPE_RELAX"},
            "field type of GetDriveStatusRequest: \"DRIVE_TYPE_RELAX\" is not a value of DriveTypeEnum; its values: "
            "DRIVE_TYPE_FAN_SPEED (0), DRIVE_TYPE_LUMINANCE (1), DRIVE_TYPE_RELAY (2)"},
           {"GetDriveStatusRequest", {"type=7"}, "field type of GetDriveStatusRequest: \"7\" is not a value of "},
           {"GetDriveStatusRequest", {"type=DRIVE_TYPE_"},
            "field type of GetDriveStatusRequest: \"DRIVE_TYPE_\" is ambiguous; it begins: fan_speed, luminance, relay"},
           {"GetDriveStatusRequest", {"type="}, "field type of GetDriveStatusRequest: \"\" is not a value of "},
           {"517", {"a=1"}, "PID 517 has no request message; it takes no FIELD=VALUE"},
       }) {
    auto r = ReadRequest::resolve(c.target);
    // All targets resolve, the raw 517 included, so the refusal can only come from setFields.
    ASSERT_TRUE(r) << c.target;
    base::Error err = r->setFields(c.assignments);
    ASSERT_TRUE(err) << c.target;
    // Only the beginning is compared, because some of the expected texts stop before the list of
    // values that the message goes on with.
    EXPECT_TRUE(err.text().starts_with(c.want)) << err.text();
  }
}

TEST(ReadRequest, RawPayloadsTravelEmptyAndComeBackWhole) {
  auto r = ReadRequest::resolve("1162");
  ASSERT_TRUE(r);
  // Without a schema message an empty list of assignments is accepted, while a single assignment
  // is refused, as for 517 above.
  ASSERT_FALSE(r->setFields({}));
  EXPECT_EQ(serialized(*r), "");
  // The length is given because the literal holds a zero byte, at which a plain C string would end
  // after two bytes. The first byte, 0x01, would be a tag with field number 0, which the wire
  // format does not allow.
  const std::string bytes("\x01\xff\x00\x7f", 4);  // not even wire format
  ASSERT_FALSE(re300::unmarshal(bytes, r->response()));
  EXPECT_EQ(r->rawResponse(), bytes);
}

TEST(EnumShortName, TheValueNameWithoutTheSharedPrefix) {
  struct Case {
    const char* message;
    const char* field;
    const char* value;
    const char* want;
  };
  // The prefix comes from the value names and not from the enum's own name, so AUTO_CONDITIN_ is
  // dropped just as it is spelled. Underscores after the prefix stay, as in fan_speed.
  for (const Case& c : {
           Case{"GetDriveStatusRequest", "type", "DRIVE_TYPE_FAN_SPEED", "fan_speed"},
           Case{"GetAutoRunEntryResponse", "condition_type", "AUTO_CONDITIN_OPENDOOR", "opendoor"},
           Case{"SetBacklightDataRequest", "refresh_mask", "BACKLIGHT_DATA_REFRESH_MASK_DITHER_REG", "dither_reg"},
           Case{"FlashControlRequest", "control", "FLASH_CTL_ERASE_SECTOR", "erase_sector"},
           Case{"ParameterControlRequest", "control", "PARAM_CTL_NONE", "none"},
       }) {
    const auto* d = re300::schemaMessage(c.message);
    ASSERT_NE(d, nullptr) << c.message;
    const auto* f = d->FindFieldByName(c.field);
    // The field pointer is tested first, since enum_type() must not be called on a null one.
    ASSERT_TRUE(f != nullptr && f->enum_type() != nullptr) << c.message << "." << c.field;
    const auto* v = f->enum_type()->FindValueByName(c.value);
    ASSERT_NE(v, nullptr) << c.value;
    EXPECT_EQ(enumShortName(v), c.want);
  }
}

TEST(AllowlistedRequestNames, SkipTheIdentifiersWithoutMessages) {
  const std::vector<std::string> names = allowlistedRequestNames();
  // The count changes whenever a request with a message joins or leaves the allowlist, so this
  // number has to change with it.
  EXPECT_EQ(names.size(), 26u);
  EXPECT_EQ(names.front(), "GetTemperatureRequest");
  // The names follow the identifiers, from 1 to 1025. 1162 is higher, but it has no message and so
  // no name to list.
  EXPECT_EQ(names.back(), "GetSystemInfoRequest");
}

}  // namespace
}  // namespace re300diag
