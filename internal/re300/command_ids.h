// Command identifiers ("PIDs") of the RE300 card: the number in the
// envelope's cmd field that names the request or response a payload holds.
// A response carries its request's identifier plus one.
//
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace re300 {

// Identifiers of the requests the client sends by name. From 1 to 108 an
// identifier is the message's position in re300.proto; 1025 lies outside
// that range.
inline constexpr std::int32_t PIDDebugSetFanSpeed = 19;
inline constexpr std::int32_t PIDGetUserParameter = 21;
inline constexpr std::int32_t PIDGetSystemConfig = 47;
inline constexpr std::int32_t PIDGetControlCardStatus = 67;
inline constexpr std::int32_t PIDSetPowerRelayDriveStatus = 69;
inline constexpr std::int32_t PIDSetHeaterRelayDriveStatus = 71;
inline constexpr std::int32_t PIDGetSlaveShare = 89;
inline constexpr std::int32_t PIDGetPowerSupply = 103;
inline constexpr std::int32_t PIDGetSystemInfo = 1025;

// Identifiers of the further requests the simulated card serves.
inline constexpr std::int32_t PIDGetTemperature = 1;
inline constexpr std::int32_t PIDGetHumidity = 3;
inline constexpr std::int32_t PIDGetLuminance = 5;
inline constexpr std::int32_t PIDGetSpeed = 7;
inline constexpr std::int32_t PIDSetTemperatureWithSpeed = 9;
inline constexpr std::int32_t PIDSetTemperatureWithLuminance = 11;
inline constexpr std::int32_t PIDSetHeaterStartConditions = 13;
inline constexpr std::int32_t PIDSetBreakerBrokenConditions = 15;
inline constexpr std::int32_t PIDDebugSetLuminance = 17;
inline constexpr std::int32_t PIDSetRelay = 23;
inline constexpr std::int32_t PIDGetSensorStatus = 25;
inline constexpr std::int32_t PIDGetDateTime = 27;
inline constexpr std::int32_t PIDGetDriveAttribute = 31;
inline constexpr std::int32_t PIDGetDriveStatus = 35;
inline constexpr std::int32_t PIDGetSensorAttribute = 39;
inline constexpr std::int32_t PIDGetSensorNtcConfig = 43;
inline constexpr std::int32_t PIDGetAutoRunEntry = 51;
inline constexpr std::int32_t PIDSetUserParameter = 59;
inline constexpr std::int32_t PIDSetLuminancePwmDriveStatus = 73;
inline constexpr std::int32_t PIDSetFanAutoPwmControl = 75;
inline constexpr std::int32_t PIDGetFanAutoPwmControl = 77;
inline constexpr std::int32_t PIDGetSystemAddress = 79;
inline constexpr std::int32_t PIDGetMesterShare = 87;
inline constexpr std::int32_t PIDGetSlaveList = 91;
inline constexpr std::int32_t PIDGetLogStatusInfo = 97;
inline constexpr std::int32_t PIDGetLogItemData = 99;

// An immutable set of command identifiers, fixed at compile time: a sorted
// array searched by bisection. Being constant-initialised, it is complete
// before any code of the program runs and can never change.
template <std::size_t N>
class PIDSet {
 public:
  constexpr explicit PIDSet(const std::array<std::int32_t, N>& ids) : ids_(ids) {
    std::sort(ids_.begin(), ids_.end());
  }

  constexpr bool contains(std::int32_t pid) const {
    return std::binary_search(ids_.begin(), ids_.end(), pid);
  }
  constexpr std::size_t size() const { return N; }
  constexpr auto begin() const { return ids_.begin(); }
  constexpr auto end() const { return ids_.end(); }

  // True when no identifier appears twice.
  constexpr bool distinct() const {
    return std::adjacent_find(ids_.begin(), ids_.end()) == ids_.end();
  }

 private:
  std::array<std::int32_t, N> ids_;
};

// The read-only diagnostic allowlist: the only identifiers a diagnostic read
// may send. From 1 to 107 these are exactly the schema's Get requests; 517
// and 1162 are read commands of the card that have no message in the schema.
inline constexpr PIDSet<28> diagnosticReadOnlyPIDs{std::array<std::int32_t, 28>{
    1,    // GetTemperatureRequest
    3,    // GetHumidityRequest
    5,    // GetLuminanceRequest
    7,    // GetSpeedRequest
    21,   // GetUserParameterRequest
    25,   // GetSensorStatusRequest
    27,   // GetDateTimeRequest
    31,   // GetDriveAttributeRequest
    35,   // GetDriveStatusRequest
    39,   // GetSensorAttributeRequest
    43,   // GetSensorNtcConfigRequest
    47,   // GetSystemConfigRequest
    51,   // GetAutoRunEntryRequest
    67,   // GetControlCardStatusRequest
    77,   // GetFanAutoPwmControlRequest
    79,   // GetSystemAddressRequest
    87,   // GetMesterShareRequest
    89,   // GetSlaveShareRequest
    91,   // GetSlaveListRequest
    93,   // GetExtendedAttributesRequest
    97,   // GetLogStatusInfoRequest
    99,   // GetLogItemDataRequest
    103,  // GetPowerSupplyRequest
    105,  // GetAndroidInfoRequest
    107,  // GetBacklightConfigRequest
    517,
    1025,  // GetSystemInfoRequest
    1162,
}};
static_assert(diagnosticReadOnlyPIDs.distinct(), "an identifier is listed twice");

}  // namespace re300
