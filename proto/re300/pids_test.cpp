/*
 * Holds the command identifiers and the read-only allowlist against the protobuf schema. messageAt
 * derives a message's identifier from its place in the schema file, which gives the tests a source
 * independent of the constants. The allowlist tests then cover its size, the numbered range and
 * the identifiers beyond it, and together leave no room for an unexpected entry.
 */
#include "proto/re300/pids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "proto/re300/message_testing.h"

namespace re300pb {
namespace {

namespace pb = com::protobuf::gen;

// The name of the message whose command identifier is id (1 to 108).
std::string messageAt(int id) {
  const auto* f = testing::schemaFile();
  // Positions count from 0 in declaration order. MsgSlaveDevice takes no number, so messages
  // declared after it have an identifier one below their index. An identifier past the last
  // message gives an empty name.
  int position = 0;
  for (int i = 0; i < f->message_type_count(); ++i) {
    if (f->message_type(i)->name() == "MsgSlaveDevice") continue;
    if (position == id) return f->message_type(i)->name();
    ++position;
  }
  return "";
}

TEST(PIDs, NamedConstantsNameTheirRequests) {
  struct Case {
    std::int32_t pid;
    int want;
    const char* request;
  };
  for (const Case& c : std::vector<Case>{
           {pb::PIDDebugSetFanSpeed, 19, "DebugSetFanSpeedRequest"},
           {pb::PIDGetUserParameter, 21, "GetUserParameterRequest"},
           {pb::PIDGetSystemConfig, 47, "GetSystemConfigRequest"},
           {pb::PIDGetControlCardStatus, 67, "GetControlCardStatusRequest"},
           {pb::PIDSetPowerRelayDriveStatus, 69, "SetPowerRelayDriveStatusRequest"},
           {pb::PIDSetHeaterRelayDriveStatus, 71, "SetHeaterRelayDriveStatusRequest"},
           {pb::PIDGetSlaveShare, 89, "GetSlaveShareRequest"},
           {pb::PIDGetPowerSupply, 103, "GetPowerSupplyRequest"},
       }) {
    EXPECT_EQ(c.pid, c.want) << c.request;
    EXPECT_EQ(messageAt(c.pid), c.request) << c.pid;
  }
  // This identifier lies outside the numbered range, so its position says nothing and only the
  // request's existence is checked.
  EXPECT_EQ(pb::PIDGetSystemInfo, 1025);
  EXPECT_NE(testing::messageType("GetSystemInfoRequest"), nullptr);
}

TEST(PIDs, AllowlistHoldsExactly28DistinctIdentifiers) {
  EXPECT_EQ(pb::diagnosticReadOnlyPIDs.size(), 28u);
  const std::set<std::int32_t> unique(pb::diagnosticReadOnlyPIDs.begin(),
                                      pb::diagnosticReadOnlyPIDs.end());
  // A set drops repeats, so an identifier listed twice would leave fewer than 28.
  EXPECT_EQ(unique.size(), 28u);
}

// From 1 to 107 the allowlist is exactly the Get requests of the schema.
TEST(PIDs, AllowlistAdmitsEveryGetRequestAndNothingElseInTheNumberedRange) {
  int admitted = 0;
  for (int id = 1; id <= 108; ++id) {
    const std::string name = messageAt(id);
    ASSERT_FALSE(name.empty()) << id;
    // Requests have odd identifiers. The parity test is needed because responses to Get requests
    // start with "Get" too; rfind from position 0 matches only a prefix.
    const bool getRequest = id % 2 == 1 && name.rfind("Get", 0) == 0;
    EXPECT_EQ(pb::diagnosticReadOnlyPIDs.contains(id), getRequest) << id << " " << name;
    if (getRequest) ++admitted;
  }
  // These 25 and the three identifiers beyond the range make up the 28 entries.
  EXPECT_EQ(admitted, 25);
}

TEST(PIDs, AllowlistBeyondTheNumberedRange) {
  const std::set<std::int32_t> beyond{517, 1025, 1162};
  for (std::int32_t id : beyond) EXPECT_TRUE(pb::diagnosticReadOnlyPIDs.contains(id)) << id;
  // Responses of those, neighbours, and identifiers far outside.
  for (std::int32_t id : {-1, 0, 109, 516, 518, 1024, 1026, 1161, 1163, 4096, 2147483647,
                          -2147483647 - 1}) {
    EXPECT_FALSE(pb::diagnosticReadOnlyPIDs.contains(id)) << id;
  }
  // The sweep also catches a stray entry that the hand-picked neighbours above would miss.
  for (std::int32_t id = 109; id <= 2048; ++id) {
    EXPECT_EQ(pb::diagnosticReadOnlyPIDs.contains(id), beyond.contains(id)) << id;
  }
  // The write identifiers the client uses are never admitted.
  for (std::int32_t id : {pb::PIDDebugSetFanSpeed, pb::PIDSetPowerRelayDriveStatus,
                          pb::PIDSetHeaterRelayDriveStatus}) {
    EXPECT_FALSE(pb::diagnosticReadOnlyPIDs.contains(id)) << id;
  }
}

// The set is a compile-time constant: it can be neither changed nor built late.
static_assert(pb::diagnosticReadOnlyPIDs.contains(pb::PIDGetControlCardStatus));
static_assert(!pb::diagnosticReadOnlyPIDs.contains(pb::PIDDebugSetFanSpeed));

}  // namespace
}  // namespace re300pb
