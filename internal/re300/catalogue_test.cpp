/*
 * Checks the identifier catalogue against known pairs, then against itself over a range wider than
 * the table, and finally against the generated protobuf code. The sweeps compare the name lookups
 * with the descriptor lookups and the forward direction with the reverse, so a shift in the
 * positional table shows up in the fixed pairs while a disagreement between functions shows up in
 * the sweeps.
 */
#include "internal/re300/catalogue.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/re300/command_ids.h"
#include "internal/re300/schema_pool.h"
#include "proto/re300/re300.pb.h"

namespace re300 {
namespace {

namespace gen = com::protobuf::gen;

// The fixed pairs sit at both ends of the table and on either side of its limit: 108 has a
// message, 109 has none. An off-by-one in the skipping of MsgSlaveDevice would move the names
// after it.
TEST(Catalogue, NamesTheMessageOfEachIdentifier) {
  struct Case {
    std::int32_t pid;
    const char* name;  // nullptr: no message
  };
  const Case cases[] = {
      {0, nullptr},  // the envelope is not sent under an identifier
      {1, "GetTemperatureRequest"},
      {2, "GetTemperatureResponse"},
      {19, "DebugSetFanSpeedRequest"},
      {67, "GetControlCardStatusRequest"},
      {68, "GetControlCardStatusResponse"},
      {108, "GetBacklightConfigResponse"},
      {109, nullptr},
      {517, nullptr},
      {1025, "GetSystemInfoRequest"},
      {1026, "GetSystemInfoResponse"},
      {1162, nullptr},
      {-1, nullptr},
  };
  for (const Case& c : cases) {
    const auto* d = messageForPID(c.pid);
    if (c.name == nullptr) {
      EXPECT_EQ(d, nullptr) << c.pid;
      continue;
    }
    ASSERT_NE(d, nullptr) << c.pid;
    EXPECT_EQ(d->name(), c.name) << c.pid;
    EXPECT_EQ(pidForMessage(c.name), c.pid) << c.name;
  }
  // Both names exist in the schema but travel under no identifier, so they give the same 0 as an
  // unknown name.
  EXPECT_EQ(pidForMessage("MsgSlaveDevice"), 0);
  EXPECT_EQ(pidForMessage("Mc30UserProWrapper"), 0);
  EXPECT_EQ(pidForMessage("NoSuchRequest"), 0);
}

// The catalogue's names, read from the descriptor set without building a
// descriptor, are those of the descriptors it gives.
TEST(Catalogue, NamesAreThoseOfItsDescriptors) {
  // Runs from below the first identifier to beyond 1026, so the gaps are compared as well: there
  // the name must be empty and the descriptor null.
  for (std::int32_t pid = -1; pid <= 1200; ++pid) {
    const auto* d = messageForPID(pid);
    EXPECT_EQ(messageNameForPID(pid), d != nullptr ? d->name() : "") << pid;
    const auto* resp = responseForRequest(pid);
    EXPECT_EQ(responseNameForRequest(pid), resp != nullptr ? resp->name() : "") << pid;
  }
}

TEST(Catalogue, EveryNamedIdentifierRoundTrips) {
  for (std::int32_t pid = 1; pid <= 1200; ++pid) {
    if (const auto* d = messageForPID(pid)) {
      EXPECT_EQ(pidForMessage(d->name()), pid) << d->name();
    }
  }
}

TEST(Catalogue, AllowlistedReadsAreGetRequestsWithResponses) {
  for (std::int32_t pid : re300::diagnosticReadOnlyPIDs) {
    // These two are on the allowlist although the schema has no message for them.
    if (pid == 517 || pid == 1162) {
      EXPECT_EQ(messageForPID(pid), nullptr) << pid;
      EXPECT_EQ(responseForRequest(pid), nullptr) << pid;
      continue;
    }
    const auto* req = messageForPID(pid);
    const auto* resp = responseForRequest(pid);
    ASSERT_NE(req, nullptr) << pid;
    ASSERT_NE(resp, nullptr) << pid;
    EXPECT_TRUE(req->name().starts_with("Get")) << req->name();
    // Cuts "Response" (8 characters) and "Request" (7) and compares the stems:
    // GetTemperatureResponse and GetTemperatureRequest both leave GetTemperature.
    EXPECT_EQ(resp->name().substr(0, resp->name().size() - 8), req->name().substr(0, req->name().size() - 7))
        << req->name() << " " << resp->name();
  }
}

TEST(Catalogue, ResponsesAnswerRequestsOnly) {
  EXPECT_EQ(responseForRequest(2), nullptr) << "a response answers nothing";
  EXPECT_EQ(responseForRequest(68), nullptr);
  EXPECT_EQ(responseForRequest(1026), nullptr);
  EXPECT_EQ(responseForRequest(INT32_MAX), nullptr);
  ASSERT_NE(responseForRequest(67), nullptr);
  EXPECT_EQ(responseForRequest(67)->name(), "GetControlCardStatusResponse");
}

TEST(Catalogue, FilledRequiredDefaultsMakeASendableMessage) {
  const auto* d = messageForPID(pidForMessage("SetPowerRelayDriveStatusRequest"));
  ASSERT_NE(d, nullptr);
  auto m = newMessage(d);
  ASSERT_NE(m, nullptr);
  // Shows that the message really has unset required fields; without this the check after filling
  // would prove nothing.
  EXPECT_FALSE(m->IsInitialized());
  fillRequiredDefaults(*m);
  EXPECT_TRUE(m->IsInitialized());
  // What the generated code reads from it: every required field, at its default.
  gen::SetPowerRelayDriveStatusRequest sent;
  ASSERT_TRUE(sent.ParseFromString(m->SerializeAsString()));
  EXPECT_TRUE(sent.IsInitialized());
}

TEST(Catalogue, ResultFieldIsTheBoolResult) {
  EXPECT_NE(resultField(messageForPID(pidForMessage("SetPowerRelayDriveStatusResponse"))), nullptr);
  EXPECT_EQ(resultField(messageForPID(pidForMessage("GetControlCardStatusResponse"))), nullptr);
  EXPECT_EQ(resultField(nullptr), nullptr);
}

}  // namespace
}  // namespace re300
