// The read-only client offers reads and allowlisted diagnostic reads only:
// asked for the bench controls it has none, and what it does send goes
// through the wrapped client unchanged.
#include "internal/re300/read_only_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <type_traits>
#include <vector>

#include "testing/frames.h"
#include "testing/scripted_transport.h"
#include "internal/re300/message_codec.h"
#include "internal/re300/command_ids.h"
#include "proto/re300/re300.pb.h"

namespace re300 {
namespace {

namespace gen = com::protobuf::gen;
using testsupport::ScriptedTransport;

struct ReadOnlyFixture {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::vector<std::int32_t> sent;
  std::shared_ptr<ReadOnlyClient> client;

  ReadOnlyFixture() {
    // The card answers the status read and the temperature read; nothing else.
    transport->setResponder(testsupport::cardResponder([this](std::int32_t pid, std::string_view) -> std::optional<std::string> {
      sent.push_back(pid);
      if (pid == re300::PIDGetControlCardStatus) {
        gen::GetControlCardStatusResponse r;
        r.add_relay_drive(1);
        return *re300::marshal(r);
      }
      if (pid == 1) {
        gen::GetTemperatureResponse r;
        r.set_temperature(21);
        r.set_is_valid(true);
        return *re300::marshal(r);
      }
      return std::nullopt;
    }));
    client = NewReadOnly(transport, Options{.Address = 0, .Timeout = std::chrono::seconds(5), .Logger = base::discardLogger()});
  }
};

// No cast reaches the bench controls: the type does not have them. The
// client wraps a full one, whose controls it must not hand on either.
static_assert(!std::is_base_of_v<BenchController, ReadOnlyClient>);

TEST(ReadOnlyClient, OffersNoBenchControls) {
  ReadOnlyFixture f;
  std::shared_ptr<Client> asClient = f.client;
  EXPECT_EQ(asClient->asBenchController(), nullptr);
  EXPECT_EQ(asClient->asDiagnosticCaller(), f.client.get());
  EXPECT_TRUE(f.transport->writes().empty()) << "asking sends nothing";
}

TEST(ReadOnlyClient, ReadsThroughTheWrappedClient) {
  ReadOnlyFixture f;
  auto status = f.client->Status(base::Context::background());
  ASSERT_TRUE(status) << status.error().text();
  ASSERT_EQ(status->RelayDrive.size(), 1u);
  EXPECT_EQ(status->RelayDrive[0], 1.0f);

  gen::GetTemperatureRequest req;
  req.set_ch(0);
  gen::GetTemperatureResponse resp;
  EXPECT_FALSE(f.client->DiagnosticRead(base::Context::background(), 1, req, resp));
  EXPECT_EQ(resp.temperature(), 21);
  EXPECT_EQ(f.sent, (std::vector<std::int32_t>{re300::PIDGetControlCardStatus, 1}));
}

TEST(ReadOnlyClient, RefusesIdentifiersOutsideTheAllowlistBeforeSending) {
  ReadOnlyFixture f;
  for (std::int32_t pid : {re300::PIDSetPowerRelayDriveStatus, re300::PIDSetHeaterRelayDriveStatus,
                           re300::PIDDebugSetFanSpeed, 2, 0, -1}) {
    gen::GetTemperatureRequest req;
    gen::GetTemperatureResponse resp;
    base::Error err = f.client->DiagnosticRead(base::Context::background(), pid, req, resp);
    EXPECT_EQ(err.text(), "PID " + std::to_string(pid) + " is not in the read-only diagnostic allowlist");
  }
  EXPECT_TRUE(f.transport->writes().empty());
}

}  // namespace
}  // namespace re300
