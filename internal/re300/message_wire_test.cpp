// Wire behaviour of the schema's messages through marshal and unmarshal:
// exact encodings, declared defaults of absent fields, required fields,
// packed and unpacked lists, and unknown fields.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include "internal/re300/message_codec.h"
#include "testing/messages.h"
#include "proto/re300/re300.pb.h"

namespace re300 {
namespace {

namespace gen = com::protobuf::gen;
using google::protobuf::Message;
using google::protobuf::MessageLite;
using testsupport::hex;
using testsupport::newMessage;
using testsupport::toHex;

// Turns a setter into a factory that makes a fresh M, fills it and hands it back as a MessageLite,
// so messages of unrelated types fit in one table. Callers must name M: it cannot be deduced from
// a lambda, and it also fixes what auto& means in the setters.
template <class M>
std::function<std::unique_ptr<MessageLite>()> build(std::function<void(M&)> set) {
  // The setter is captured by copy because the factory is stored in a table and called after build
  // has returned.
  return [set] {
    auto m = std::make_unique<M>();
    set(*m);
    return std::unique_ptr<MessageLite>(std::move(m));
  };
}

// One row of the encoding table. The message is built by make only when the row runs, and what
// labels the row in a failure.
struct EncodeCase {
  const char* what;
  std::function<std::unique_ptr<MessageLite>()> make;
  const char* want;  // hex
};

// Fields have explicit presence: one that was set is written even when it holds zero or its
// default, and one left unset costs no bytes. Tags are field number times 8 plus wire type, as
// varints. So debug_speed, field 25, has tag 200, which takes two bytes, C8 01, before the value
// 1E for 30. A negative int32 is sign-extended to 64 bits first, hence the ten bytes for -1.
TEST(Messages, EncodeExactly) {
  const std::vector<EncodeCase> cases = {
      {"empty status request", build<gen::GetControlCardStatusRequest>([](auto&) {}), ""},
      {"empty power supply request", build<gen::GetPowerSupplyRequest>([](auto&) {}), ""},
      {"empty system info request", build<gen::GetSystemInfoRequest>([](auto&) {}), ""},
      {"system config request without reserve", build<gen::GetSystemConfigRequest>([](auto&) {}), ""},
      {"user parameter request ch 0",
       build<gen::GetUserParameterRequest>([](auto& m) { m.set_ch(0); }), "08 00"},
      {"slave share request address 0",
       build<gen::GetSlaveShareRequest>([](auto& m) { m.set_address(0); }), "08 00"},
      {"power relay open, automatic",
       build<gen::SetPowerRelayDriveStatusRequest>([](auto& m) {
         // False differs from this field's declared default of true, so leaving it unset would not
         // mean the same thing.
         m.set_status(false);
         m.set_is_manual(false);
       }),
       "08 00 10 00"},
      {"power relay closed, manual (status equals its default)",
       build<gen::SetPowerRelayDriveStatusRequest>([](auto& m) {
         // Setting the default value still marks the field present, so 08 01 is written rather
         // than nothing. A serializer that dropped defaults would fail this row, and marshal would
         // refuse the message if status were not set at all.
         m.set_status(true);
         m.set_is_manual(true);
       }),
       "08 01 10 01"},
      {"heater relay open (status equals its default)",
       build<gen::SetHeaterRelayDriveStatusRequest>([](auto& m) {
         m.set_status(false);
         m.set_is_manual(false);
       }),
       "08 00 10 00"},
      {"fan 1 at 100 percent",
       build<gen::DebugSetFanSpeedRequest>([](auto& m) {
         m.set_ch(1);
         // 100 is 0x64, below 128, so the varint is one byte.
         m.set_speed(100);
       }),
       "08 01 10 64"},
      {"int32 -1 takes a ten-byte varint",
       build<gen::GetTemperatureRequest>([](auto& m) { m.set_ch(-1); }),
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {"temperature request ch 0", build<gen::GetTemperatureRequest>([](auto& m) { m.set_ch(0); }),
       "08 00"},
      {"empty fan auto request", build<gen::GetFanAutoPwmControlRequest>([](auto&) {}), ""},
      {"fan curve with nothing set", build<gen::SetTemperatureWithSpeedRequest>([](auto&) {}), ""},
      {"sensor status of temperature",
       build<gen::GetSensorStatusRequest>([](auto& m) { m.set_type(gen::SENSOR_TYPE_TEMPERATURE); }),
       "08 00"},
      {"sensor status of fan speed",
       build<gen::GetSensorStatusRequest>([](auto& m) { m.set_type(gen::SENSOR_TYPE_FAN_SPEED); }),
       "08 07"},
      {"parameter save",
       build<gen::ParameterControlRequest>([](auto& m) { m.set_control(gen::PARAM_CTL_SAVE); }),
       "08 02"},
      {"system reboot",
       build<gen::SystemControlRequest>([](auto& m) { m.set_type(gen::SYSTEM_CONTROL_TYPE_REBOOT); }),
       "08 06"},
      {"system control without type", build<gen::SystemControlRequest>([](auto&) {}), ""},
      {"user parameters with only debug_speed",
       build<gen::SetUserParameterRequest>([](auto& m) { m.set_debug_speed(30); }), "C8 01 1E"},
      {"flash check of 0 bytes at 0",
       build<gen::IapFlashCheckRequest>([](auto& m) {
         m.set_address(0);
         // A required field must be set even when its value is zero; without this call marshal
         // returns an error instead of bytes.
         m.set_length(0);
       }),
       "08 00 10 00"},
      {"finish update without reboot", build<gen::FinishIapUpdateRequest>([](auto&) {}), ""},
      {"log read with nothing set", build<gen::GetLogItemDataRequest>([](auto&) {}), ""},
      {"refresh everything",
       build<gen::SetBacklightDataRequest>(
           [](auto& m) { m.set_refresh_mask(gen::BACKLIGHT_DATA_REFRESH_MASK_ALL); }),
       "20 FF 01"},
      {"lists are unpacked: bools",
       build<gen::GetControlCardStatusResponse>([](auto& m) {
         // The tag 08 is repeated for each element. The packed form of the same two values would
         // be 0A 02 01 00.
         m.add_temperature_valid(true);
         m.add_temperature_valid(false);
       }),
       "08 01 08 00"},
      {"lists are unpacked: floats",
       build<gen::GetControlCardStatusResponse>([](auto& m) {
         // 55 is field 10 with wire type 5, four bytes little-endian, so 1.0 is 00 00 80 3F. The
         // zero element is written too: dropping it would shift the position of later elements.
         m.add_relay_drive(1);
         m.add_relay_drive(0);
       }),
       "55 00 00 80 3F 55 00 00 00 00"},
      {"slave list keeps its order",
       build<gen::GetSlaveListResponse>([](auto& m) {
         // 0A 05 opens a five-byte submessage: 08 01 is the address and 12 01 61 the one-letter
         // name. The second slave has no name set, so its body is just 08 02.
         auto* a = m.add_slave();
         a->set_address(1);
         a->set_name("a");
         m.add_slave()->set_address(2);
       }),
       "0A 05 08 01 12 01 61 0A 02 08 02"},
  };
  for (const EncodeCase& c : cases) {
    // A row that fails to encode ends the test, since there is no value to compare; a wrong
    // encoding is reported and the later rows still run.
    std::unique_ptr<MessageLite> m = c.make();
    auto got = marshal(*m);
    ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().text();
    // Both sides pass through toHex, so the spacing used in the table does not matter and a
    // mismatch prints as readable hex.
    EXPECT_EQ(toHex(*got), toHex(hex(c.want))) << c.what;
  }
}

// Absent fields read their declared defaults; nothing about them is present.
TEST(Messages, ZeroBytesReadTheDeclaredDefaults) {
  gen::GetUserParameterResponse up;
  // unmarshal returns an empty error on success, so ASSERT_FALSE here means that the parse worked.
  ASSERT_FALSE(unmarshal("", up));
  EXPECT_EQ(up.start_run_temperature(), 40);
  EXPECT_EQ(up.max_speed_temperature(), 55);
  EXPECT_EQ(up.heater_humidity_max(), 80);
  EXPECT_EQ(up.heater_temperature_min(), 5);
  EXPECT_EQ(up.breaker_humidity_max(), 95);
  EXPECT_EQ(up.breaker_temperature_max(), 65);
  EXPECT_TRUE(up.relay0_status());
  EXPECT_TRUE(up.relay1_status());
  EXPECT_EQ(up.relay_tx_init_vlaue(), 2);
  EXPECT_EQ(up.lum_tx_init_vlaue(), 50);
  // relay0_status() has just read true although nothing arrived. Code that must tell a value that
  // was sent from a default has to ask the has_ method.
  EXPECT_FALSE(up.has_relay0_status());

  gen::GetSystemConfigResponse sc;
  ASSERT_FALSE(unmarshal("", sc));
  EXPECT_EQ(sc.device_name(), "");
  EXPECT_EQ(sc.log_period(), 300000u);
  // This is 2^32 - 1, every bit of the unsigned 32-bit field set.
  EXPECT_EQ(sc.log_mask(), 4294967295u);
  EXPECT_TRUE(sc.auto_enable());
  EXPECT_EQ(sc.auto_period(), 1000u);
  EXPECT_EQ(sc.log_next_addr(), 16384u);
  EXPECT_EQ(sc.powerup_delay(), 5u);
  EXPECT_EQ(sc.vibrate_threshold(), 10u);

  gen::GetTemperatureResponse t;
  ASSERT_FALSE(unmarshal("", t));
  EXPECT_EQ(t.temperature(), 0);
  // An absent temperature reads 0, the same as a real reading of 0, so is_valid is what tells them
  // apart.
  EXPECT_FALSE(t.is_valid());

  gen::SetTemperatureWithSpeedRequest curve;
  ASSERT_FALSE(unmarshal("", curve));
  EXPECT_EQ(curve.start_run_temperature(), 40);
  EXPECT_EQ(curve.max_speed_temperature(), 55);

  gen::GetDateTimeResponse dt;
  ASSERT_FALSE(unmarshal("", dt));
  // Comparing the parts as one list shows the whole date on a mismatch. The time parts default to
  // 1, not 0, so an absent time reads 01:01:01.
  EXPECT_EQ(std::vector<int>({dt.year(), dt.month(), dt.day(), dt.hour(), dt.minute(),
                              dt.seconds(), dt.week()}),
            std::vector<int>({1970, 1, 1, 1, 1, 1, 1}));

  gen::GetLogItemDataRequest log;
  ASSERT_FALSE(unmarshal("", log));
  EXPECT_EQ(log.offset(), 0);
  EXPECT_EQ(log.length(), 512);

  gen::FinishIapUpdateRequest finish;
  ASSERT_FALSE(unmarshal("", finish));
  // The encoding of this request with reboot unset reads back as true, so a sender that wants
  // false has to set it explicitly.
  EXPECT_TRUE(finish.reboot());
  EXPECT_FALSE(finish.has_reboot());

  gen::GetBacklightDataRequest bd;
  ASSERT_FALSE(unmarshal("", bd));
  EXPECT_EQ(bd.length(), 512);
  EXPECT_EQ(bd.type(), gen::BACKLIGHT_DATA_TYPE_DITHER);

  // The two relay requests declare different defaults for status.
  EXPECT_TRUE(gen::SetPowerRelayDriveStatusRequest().status());
  EXPECT_FALSE(gen::SetHeaterRelayDriveStatusRequest().status());
}

// The float comparisons are exact. That works because these defaults are whole numbers that a
// float holds without rounding; a default such as 0.1 would need the f suffix on the expected side
// to compare equal.
TEST(Messages, ZeroBytesReadTheDeclaredDefaultsOfEnumsAndFloats) {
  gen::GetAutoRunEntryResponse ar;
  ASSERT_FALSE(unmarshal("", ar));
  EXPECT_FALSE(ar.enable());
  EXPECT_EQ(ar.condition_type(), gen::AUTO_CONDITIN_LUMINANCE);
  EXPECT_EQ(ar.condition_ch_mask(), 4294967295u);
  EXPECT_EQ(ar.trigger_type(), gen::AUTO_TRIGGER_TYPE_MAX);
  EXPECT_EQ(ar.condition_min(), 0.0f);
  EXPECT_EQ(ar.condition_max(), 1.0f);
  EXPECT_EQ(ar.drive_type(), gen::AUTO_DRIVE_LUMINANCE);
  EXPECT_EQ(ar.drive_min(), 0.0f);
  EXPECT_EQ(ar.drive_max(), 1.0f);

  gen::GetSensorNtcConfigResponse ntc;
  ASSERT_FALSE(unmarshal("", ntc));
  EXPECT_EQ(ntc.vcc_mv(), 5000.0f);
  EXPECT_EQ(ntc.rd(), 47000);
  EXPECT_EQ(ntc.r25(), 10000.0f);
  EXPECT_EQ(ntc.b(), 3950.0f);
  EXPECT_EQ(ntc.compensate_mv(), 0.0f);
  EXPECT_EQ(ntc.compensate_slope(), 1.0f);
  EXPECT_EQ(ntc.min_temperature(), -128.0f);
  EXPECT_EQ(ntc.max_temperature(), 128.0f);
  EXPECT_EQ(ntc.compensate_tb(), "");

  gen::GetAndroidInfoResponse android;
  // This message has a required field, so zero bytes would be refused. 08 01 supplies field 1 and
  // leaves the fields checked below absent.
  ASSERT_FALSE(unmarshal(hex("08 01"), android));
  EXPECT_EQ(android.screen_size(), 75.0f);
  EXPECT_EQ(android.dpi_width(), 3840);
  EXPECT_EQ(android.dpi_height(), 2160);

  gen::GetBacklightConfigResponse blc;
  // As above, field 1 is there only to get past the required-field check.
  ASSERT_FALSE(unmarshal(hex("08 01"), blc));
  EXPECT_EQ(blc.gamma(), 1.0f);
  EXPECT_TRUE(blc.is_dynamic());
  EXPECT_EQ(blc.power_sources(), 2);
  EXPECT_EQ(blc.supply_power(), 400.0f);
  EXPECT_EQ(blc.luminance_max(), 1.0f);
}

TEST(Messages, ZeroByteListsAreEmpty) {
  gen::GetControlCardStatusResponse st;
  st.add_fan_speed_sensor(1);  // unmarshal clears what was there
  ASSERT_FALSE(unmarshal("", st));
  // A size of zero covers the whole message: one element left in any list would add at least its
  // tag.
  EXPECT_EQ(st.ByteSizeLong(), 0u);
  // MessageLite offers no descriptor or reflection, so the walk over the fields needs the Message
  // that newMessage returns.
  std::unique_ptr<Message> all = newMessage("GetControlCardStatusResponse");
  ASSERT_FALSE(unmarshal("", *all));
  const auto* d = all->GetDescriptor();
  // Pins the number of fields, so that a change to the schema's list of them shows up here.
  ASSERT_EQ(d->field_count(), 21);
  for (int i = 0; i < d->field_count(); ++i) {
    // This has to come before FieldSize, which may be called only on repeated fields; the protobuf
    // runtime treats other use as a fatal error, which would end the whole test program.
    ASSERT_TRUE(d->field(i)->is_repeated()) << d->field(i)->name();
    EXPECT_EQ(all->GetReflection()->FieldSize(*all, d->field(i)), 0) << d->field(i)->name();
  }

  gen::GetSlaveListResponse list;
  ASSERT_FALSE(unmarshal("", list));
  EXPECT_EQ(list.slave_size(), 0);
}

// Zero bytes decode exactly when the message has no required field.
TEST(Messages, ResponsesWithoutRequiredFieldsFailToDecode) {
  // Messages with at least one required field, by schema name. A message whose required fields
  // change belongs in the other list, or the test fails.
  const std::vector<const char*> fail = {
      "SetPowerRelayDriveStatusResponse", "SetHeaterRelayDriveStatusResponse",
      "GetPowerSupplyResponse", "SetLuminancePwmDriveStatusResponse",
      "SetFanAutoPwmControlResponse", "GetSensorStatusResponse", "GetDriveStatusResponse",
      "SetDriveStatusResponse", "SetDriveAttributeResponse", "SetSensorAttributeResponse",
      "SetSensorNtcConfigResponse", "SetAutoRunEntryResponse", "SetExtendedAttributesResponse",
      "SetSystemConfigResponse", "SetUserParameterResponse", "ParameterControlResponse",
      "SetSystemAddressResponse", "FlashControlResponse", "IapFlashControlResponse",
      "IapFlashCheckResponse", "IapFlashSaveResponse", "StartIapUpdateResponse",
      "EraseIapDataResponse", "WriteIapDataResponse", "CheckIapDataResponse",
      "FinishIapUpdateResponse", "SetMesterShareResponse", "GetLogStatusInfoResponse",
      "GetLogItemDataResponse", "AndroidSwapDataResponse", "GetAndroidInfoResponse",
      "GetBacklightConfigResponse", "SetBacklightConfigResponse"};
  for (const char* name : fail) {
    std::unique_ptr<Message> m = newMessage(name);
    // Stops on a name newMessage cannot build, before the pointer is dereferenced below.
    ASSERT_NE(m, nullptr) << name;
    base::Error err = unmarshal("", *m);
    ASSERT_TRUE(err) << name;
    // The match ends before the field names because they differ from message to message.
    EXPECT_NE(err.text().find("because it is missing required fields: "), std::string::npos)
        << err.text();
  }

  // In these the result field is optional, so an empty answer decodes.
  const std::vector<const char*> pass = {
      "DebugSetFanSpeedResponse", "SetTemperatureWithSpeedResponse",
      "SetTemperatureWithLuminanceResponse", "SetHeaterStartConditionsResponse",
      "SetBreakerBrokenConditionsResponse", "DebugSetLuminanceResponse", "SetRelayResponse",
      "SetDateTimeResponse", "SystemControlResponse", "SetBacklightDataResponse"};
  for (const char* name : pass) {
    std::unique_ptr<Message> m = newMessage(name);
    ASSERT_NE(m, nullptr) << name;
    ASSERT_FALSE(unmarshal("", *m)) << name;
    // The messages share no base class with a result() method, so the field is looked up by name.
    const auto* result = m->GetDescriptor()->FindFieldByName("result");
    ASSERT_NE(result, nullptr) << name;
    // GetBool returns the declared default for an absent field. An empty answer of these types
    // therefore reads as success, while SetPowerRelayDriveStatusResponse without its result is an
    // error.
    EXPECT_TRUE(m->GetReflection()->GetBool(*m, result)) << name << ": absent result reads true";
  }
}

TEST(Messages, RequiredFieldErrorsCarryTheRuntimeText) {
  gen::GetUserParameterRequest req;
  auto encoded = marshal(req);
  ASSERT_FALSE(encoded.has_value());
  EXPECT_EQ(encoded.error().text(),
            "Can't serialize message of type \"com.protobuf.gen.GetUserParameterRequest\" because "
            "it is missing required fields: ch");
  // The same message fails in the other direction with the same tail; only the verb changes from
  // serialize to parse.
  EXPECT_EQ(unmarshal("", req).text(),
            "Can't parse message of type \"com.protobuf.gen.GetUserParameterRequest\" because it "
            "is missing required fields: ch");

  gen::SetPowerRelayDriveStatusResponse resp;
  EXPECT_EQ(unmarshal("", resp).text(),
            "Can't parse message of type \"com.protobuf.gen.SetPowerRelayDriveStatusResponse\" "
            "because it is missing required fields: result");
  // result false is present, and decodes.
  ASSERT_FALSE(unmarshal(hex("08 00"), resp));
  EXPECT_FALSE(resp.result());
}

// One row of the table of refused requests. The error text must end in exactly missing, so a row
// has to set any other required field or more names would appear.
struct MissingCase {
  const char* what;
  std::function<std::unique_ptr<MessageLite>()> make;
  const char* missing;
};

TEST(Messages, RequestsWithoutRequiredFieldsFailToEncode) {
  const std::vector<MissingCase> cases = {
      {"user parameter request", build<gen::GetUserParameterRequest>([](auto&) {}), "ch"},
      {"fan speed without ch", build<gen::DebugSetFanSpeedRequest>([](auto& m) { m.set_speed(5); }),
       "ch"},
      {"power relay without status",
       build<gen::SetPowerRelayDriveStatusRequest>([](auto& m) { m.set_is_manual(true); }), "status"},
      {"heater relay without status",
       build<gen::SetHeaterRelayDriveStatusRequest>([](auto& m) { m.set_is_manual(true); }),
       "status"},
      {"temperature read", build<gen::GetTemperatureRequest>([](auto&) {}), "ch"},
      {"relay without ch", build<gen::SetRelayRequest>([](auto& m) { m.set_status(true); }), "ch"},
      {"luminance drive", build<gen::SetLuminancePwmDriveStatusRequest>([](auto&) {}), "status"},
      {"sensor status", build<gen::GetSensorStatusRequest>([](auto&) {}), "type"},
      {"parameter control", build<gen::ParameterControlRequest>([](auto&) {}), "control"},
      {"flash control", build<gen::FlashControlRequest>([](auto& m) { m.set_address(1); }),
       "control"},
      {"flash check without length",
       build<gen::IapFlashCheckRequest>([](auto& m) { m.set_address(0); }), "length"},
      {"flash save without run_delay",
       build<gen::IapFlashSaveRequest>([](auto& m) {
         // Zeros count as present, so these three calls leave run_delay as the only field to be
         // named.
         m.set_address(0);
         m.set_length(0);
         m.set_add_crc(0);
       }),
       "run_delay"},
  };
  for (const MissingCase& c : cases) {
    std::unique_ptr<MessageLite> m = c.make();
    auto got = marshal(*m);
    ASSERT_FALSE(got.has_value()) << c.what;
    // The whole text is compared, not searched, so an extra missing field or a different order of
    // names also fails the row.
    EXPECT_EQ(got.error().text(), "Can't serialize message of type \"" +
                                      m->GetTypeName() +
                                      "\" because it is missing required fields: " + c.missing)
        << c.what;
  }
}

// A parser must take both forms of a list. For fan_speed_sensor, field 17, the tag is 17 * 8 + 5 =
// 141 (8D 01) when unpacked and 17 * 8 + 2 = 138 (8A 01) when packed, where a byte length follows:
// 08 for two floats.
TEST(Messages, PackedAndUnpackedListsDecodeAlike) {
  struct Case {
    const char* what;
    const char* bytes;
  };
  for (const Case& c : std::vector<Case>{
           {"unpacked", "08 01 08 00 08 01 8D 01 00 00 C0 3F 8D 01 00 40 1C 45"},
           {"packed", "0A 03 01 00 01 8A 01 08 00 00 C0 3F 00 40 1C 45"},
           {"packed then unpacked", "0A 02 01 00 08 01 8A 01 04 00 00 C0 3F 8D 01 00 40 1C 45"},
       }) {
    gen::GetControlCardStatusResponse st;
    ASSERT_FALSE(unmarshal(hex(c.bytes), st)) << c.what;
    // In the mixed row the packed run 01 00 and the later single 01 join in order of arrival,
    // which gives true, false, true.
    EXPECT_EQ(std::vector<bool>(st.temperature_valid().begin(), st.temperature_valid().end()),
              std::vector<bool>({true, false, true}))
        << c.what;
    EXPECT_EQ(std::vector<float>(st.fan_speed_sensor().begin(), st.fan_speed_sensor().end()),
              std::vector<float>({1.5f, 2500.0f}))
        << c.what;
    // Whatever arrived, our own encoding is the unpacked one.
    auto again = marshal(st);
    ASSERT_TRUE(again.has_value());
    // A decode followed by an encode therefore does not preserve the bytes of a packed list, only
    // its values. Code must not compare such a message with its original bytes.
    EXPECT_EQ(toHex(*again), toHex(hex("08 01 08 00 08 01 8D 01 00 00 C0 3F 8D 01 00 40 1C 45")));
  }

  gen::GetSlaveShareResponse share;
  // 62 is 12 * 8 + 2, so field 12 is length-delimited, and its eight bytes hold two floats.
  ASSERT_FALSE(unmarshal(hex("62 08 00 00 80 3F 00 00 00 40"), share));  // smog, packed
  EXPECT_EQ(std::vector<float>(share.smog().begin(), share.smog().end()),
            std::vector<float>({1.0f, 2.0f}));
}

TEST(Messages, UnknownFieldsAreKeptAndIgnored) {
  struct Case {
    const char* message;
    const char* bytes;
    // Counts fields, not bytes. In the last row 78 is field 15 with a varint and 85 01 is field 16
    // with four bytes, which makes two.
    int unknown;
  };
  for (const Case& c : std::vector<Case>{
           {"GetSystemConfigRequest", "50 07", 1},
           {"SetSystemConfigRequest", "50 07", 1},  // 10 is a Get-only number
           {"GetPowerSupplyResponse", "08 01 9A 06 02 AB CD", 1},
           {"DebugSetFanSpeedResponse", "78 01 85 01 00 00 80 3F", 2},
       }) {
    std::unique_ptr<Message> m = newMessage(c.message);
    ASSERT_NE(m, nullptr) << c.message;
    ASSERT_FALSE(unmarshal(hex(c.bytes), *m)) << c.message;
    EXPECT_EQ(m->GetReflection()->GetUnknownFields(*m).field_count(), c.unknown) << c.message;
    // Retained beside the message, they are written back unchanged.
    auto again = marshal(*m);
    ASSERT_TRUE(again.has_value());
    // Unknown fields are written after the known ones. The row with both, where 08 01 is known and
    // 9A 06 opens field 99, has them in that order already; reversed, it would not come back byte
    // for byte.
    EXPECT_EQ(toHex(*again), toHex(hex(c.bytes))) << c.message;
  }

  std::unique_ptr<Message> cfg = newMessage("SetSystemConfigRequest");
  ASSERT_FALSE(unmarshal(hex("50 07"), *cfg));
  std::vector<const google::protobuf::FieldDescriptor*> set;
  // ListFields gives only the known fields that are present, so the kept field 10 must not appear.
  cfg->GetReflection()->ListFields(*cfg, &set);
  EXPECT_TRUE(set.empty());

  gen::DebugSetFanSpeedResponse fan;
  ASSERT_FALSE(unmarshal(hex("78 01 85 01 00 00 80 3F"), fan));
  // The unknown fields neither set result nor disturb its default.
  EXPECT_FALSE(fan.has_result());
  EXPECT_TRUE(fan.result());
}

TEST(Messages, DecodeAsSent) {
  // channels says 4, value holds three: nothing checks one against the other.
  gen::GetSensorStatusResponse ss;
  // 08 04 sets channels, and 1D, field 3 with four bytes, occurs three times. A reader that loops
  // up to channels() would run past the end of value, so the list's own size is the bound to use.
  ASSERT_FALSE(unmarshal(hex("08 04 1D 00 00 80 3F 1D 00 00 00 40 1D 00 00 40 40"), ss));
  EXPECT_EQ(ss.channels(), 4);
  EXPECT_EQ(std::vector<float>(ss.value().begin(), ss.value().end()),
            std::vector<float>({1.0f, 2.0f, 3.0f}));

  gen::GetSlaveListResponse list;
  // These are the bytes the encoding table expects for a slave list, read in the other direction.
  ASSERT_FALSE(unmarshal(hex("0A 05 08 01 12 01 61 0A 02 08 02"), list));
  ASSERT_EQ(list.slave_size(), 2);
  EXPECT_EQ(list.slave(0).address(), 1);
  EXPECT_EQ(list.slave(0).name(), "a");
  EXPECT_EQ(list.slave(1).address(), 2);
  // An absent name and an empty one both read as empty text; only has_name() separates them.
  EXPECT_FALSE(list.slave(1).has_name());

  gen::GetTemperatureResponse t;
  // The ten-byte varint is -1 sign-extended to 64 bits, and the parser cuts it back to the int32
  // value.
  ASSERT_FALSE(unmarshal(hex("08 FF FF FF FF FF FF FF FF FF 01 10 01"), t));
  EXPECT_EQ(t.temperature(), -1);
  EXPECT_TRUE(t.is_valid());
}

TEST(Messages, MalformedBytesFailToDecode) {
  // In order: a tag without a value, a varint that breaks off, a length of 5 with two bytes behind
  // it, a four-byte value cut to two, and wire type 7, which does not exist.
  for (const char* bytes : {"08", "08 FF", "0A 05 08 01", "85 01 00 00", "07"}) {
    gen::GetControlCardStatusResponse st;
    base::Error err = unmarshal(hex(bytes), st);
    ASSERT_TRUE(err) << bytes;
    // This message has no required fields, as its decoding from zero bytes above shows, so the
    // error can only come from the parse itself.
    EXPECT_EQ(err.text(),
              "Can't parse message of type \"com.protobuf.gen.GetControlCardStatusResponse\" "
              "because it is malformed");
  }
}

}  // namespace
}  // namespace re300
