// The read-only face of the RE300 client: the reading operations, the smoke
// readings and the allowlisted diagnostic reads, and never the actuator
// operations. The client it wraps stays private to it, so a program that holds
// only this object has no way to switch a relay or drive a fan: asked for a
// BenchController, it gives nullptr.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "internal/re300/client.h"

namespace re300 {

class ReadOnlyClient final : public Client, public ReadOnlyDiagnosticCaller {
 public:
  // c must not be null.
  explicit ReadOnlyClient(std::shared_ptr<CardClient> c);

  base::Error Close() override;
  base::Result<re300::PowerSupply> PowerSupply(const base::Context& ctx) override;
  base::Result<re300::Status> Status(const base::Context& ctx) override;
  base::Result<re300::SystemInfo> SystemInfo(const base::Context& ctx) override;
  base::Result<re300::UserParameters> UserParameters(const base::Context& ctx) override;
  // The smoke readings of the card at the client's address.
  base::Result<std::vector<Reading>> Smoke(const base::Context& ctx);

  // Refuses identifiers outside the read-only allowlist before anything is
  // sent, as the wrapped client does.
  base::Error DiagnosticRead(const base::Context& ctx, std::int32_t pid,
                             const google::protobuf::MessageLite& req,
                             google::protobuf::MessageLite& resp) override;

  BenchController* asBenchController() override { return nullptr; }
  ReadOnlyDiagnosticCaller* asDiagnosticCaller() override { return this; }

 private:
  std::shared_ptr<CardClient> c_;
};

// The read-only client over a transport, with the defaults of New. Never
// fails and does not touch the transport; the transport must not be null.
std::shared_ptr<ReadOnlyClient> NewReadOnly(std::shared_ptr<Transport> t, Options opts);

}  // namespace re300
