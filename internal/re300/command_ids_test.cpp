#include "internal/re300/command_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testing/messages.h"

namespace re300 {
namespace {

// The name of the message whose command identifier is id (1 to 108).
std::string messageAt(int id) {
  const auto* f = testsupport::schemaFile();
  int position = 0;
  for (int i = 0; i < f->message_type_count(); ++i) {
    if (f->message_type(i)->name() == "MsgSlaveDevice") continue;
    if (position == id) return f->message_type(i)->name();
    ++position;
  }
  return "";
}

// Each named constant is the position of its request in the schema. The
// system information request lies outside the numbered range; the catalogue's
// tests check its identifier.
TEST(PIDs, NamedConstantsNameTheirRequests) {
  struct Case {
    std::int32_t pid;
    const char* request;
  };
  for (const Case& c : std::vector<Case>{
           {PIDDebugSetFanSpeed, "DebugSetFanSpeedRequest"},
           {PIDGetUserParameter, "GetUserParameterRequest"},
           {PIDGetSystemConfig, "GetSystemConfigRequest"},
           {PIDGetControlCardStatus, "GetControlCardStatusRequest"},
           {PIDSetPowerRelayDriveStatus, "SetPowerRelayDriveStatusRequest"},
           {PIDSetHeaterRelayDriveStatus, "SetHeaterRelayDriveStatusRequest"},
           {PIDGetSlaveShare, "GetSlaveShareRequest"},
           {PIDGetPowerSupply, "GetPowerSupplyRequest"},
           {PIDGetTemperature, "GetTemperatureRequest"},
           {PIDGetHumidity, "GetHumidityRequest"},
           {PIDGetLuminance, "GetLuminanceRequest"},
           {PIDGetSpeed, "GetSpeedRequest"},
           {PIDSetTemperatureWithSpeed, "SetTemperatureWithSpeedRequest"},
           {PIDSetTemperatureWithLuminance, "SetTemperatureWithLuminanceRequest"},
           {PIDSetHeaterStartConditions, "SetHeaterStartConditionsRequest"},
           {PIDSetBreakerBrokenConditions, "SetBreakerBrokenConditionsRequest"},
           {PIDDebugSetLuminance, "DebugSetLuminanceRequest"},
           {PIDSetRelay, "SetRelayRequest"},
           {PIDGetSensorStatus, "GetSensorStatusRequest"},
           {PIDGetDateTime, "GetDateTimeRequest"},
           {PIDGetDriveAttribute, "GetDriveAttributeRequest"},
           {PIDGetDriveStatus, "GetDriveStatusRequest"},
           {PIDGetSensorAttribute, "GetSensorAttributeRequest"},
           {PIDSetUserParameter, "SetUserParameterRequest"},
           {PIDSetLuminancePwmDriveStatus, "SetLuminancePwmDriveStatusRequest"},
           {PIDSetFanAutoPwmControl, "SetFanAutoPwmControlRequest"},
           {PIDGetFanAutoPwmControl, "GetFanAutoPwmControlRequest"},
           {PIDGetSystemAddress, "GetSystemAddressRequest"},
           {PIDGetSlaveList, "GetSlaveListRequest"},
           {PIDGetLogStatusInfo, "GetLogStatusInfoRequest"},
           {PIDGetSensorNtcConfig, "GetSensorNtcConfigRequest"},
           {PIDGetAutoRunEntry, "GetAutoRunEntryRequest"},
           {PIDGetMesterShare, "GetMesterShareRequest"},
           {PIDGetLogItemData, "GetLogItemDataRequest"},
       }) {
    EXPECT_EQ(messageAt(c.pid), c.request) << c.pid;
  }
}

// From 1 to 107 the allowlist is exactly the Get requests of the schema.
TEST(PIDs, AllowlistAdmitsEveryGetRequestAndNothingElseInTheNumberedRange) {
  int admitted = 0;
  for (int id = 1; id <= 108; ++id) {
    const std::string name = messageAt(id);
    ASSERT_FALSE(name.empty()) << id;
    const bool getRequest = id % 2 == 1 && name.rfind("Get", 0) == 0;
    EXPECT_EQ(diagnosticReadOnlyPIDs.contains(id), getRequest) << id << " " << name;
    if (getRequest) ++admitted;
  }
  EXPECT_EQ(admitted, 25);
}

TEST(PIDs, AllowlistBeyondTheNumberedRange) {
  const std::set<std::int32_t> beyond{517, 1025, 1162};
  for (std::int32_t id : beyond) EXPECT_TRUE(diagnosticReadOnlyPIDs.contains(id)) << id;
  // Responses of those, neighbours, and identifiers far outside.
  for (std::int32_t id : {-1, 0, 109, 516, 518, 1024, 1026, 1161, 1163, 4096, 2147483647,
                          -2147483647 - 1}) {
    EXPECT_FALSE(diagnosticReadOnlyPIDs.contains(id)) << id;
  }
  for (std::int32_t id = 109; id <= 2048; ++id) {
    EXPECT_EQ(diagnosticReadOnlyPIDs.contains(id), beyond.contains(id)) << id;
  }
  // The write identifiers the client uses are never admitted.
  for (std::int32_t id : {PIDDebugSetFanSpeed, PIDSetPowerRelayDriveStatus,
                          PIDSetHeaterRelayDriveStatus}) {
    EXPECT_FALSE(diagnosticReadOnlyPIDs.contains(id)) << id;
  }
}

// The set is a compile-time constant: it can be neither changed nor built late.
static_assert(diagnosticReadOnlyPIDs.contains(PIDGetControlCardStatus));
static_assert(!diagnosticReadOnlyPIDs.contains(PIDDebugSetFanSpeed));

}  // namespace
}  // namespace re300
