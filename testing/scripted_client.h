// Test support: an in-process stand-in for the RE300 client whose answers a
// test scripts call by call, and which records every call with whether the
// context it was given had already ended. Lets the commands' logic run
// without a serial link.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/re300/client.h"
#include "internal/re300/types.h"

namespace testsupport {

struct RecordedCall {
  std::string op;           // "fan", "status", "diagnostic", "close"
  std::int32_t a = 0;       // fan: channel; diagnostic: pid
  std::int32_t b = 0;       // fan: percent
  bool ctxDone = false;     // the context had ended when the call began
  bool ctxHasDeadline = false;
  std::string request;      // diagnostic: the request's serialized bytes
};

class ScriptedClient final : public re300::Client,
                             public re300::BenchController,
                             public re300::ReadOnlyDiagnosticCaller {
 public:
  // Each hook gets the call's number among the calls of its kind (from 0).
  // Unset hooks accept: no error, an empty Status, an untouched response.
  std::function<base::Error(int n, std::int32_t channel, std::int32_t percent)> onFan;
  std::function<base::Result<re300::Status>(int n)> onStatus;
  std::function<base::Error(int n, google::protobuf::MessageLite& resp)> onDiagnostic;
  // Offer the diagnostic interface (asDiagnosticCaller).
  bool diagnostics = true;

  std::vector<RecordedCall> calls;

  // The fan calls with channel and percent, as "ch:percent".
  std::vector<std::string> fanCalls() const;
  // Calls in order, as "fan 0:20", "status", "diagnostic 89", "close".
  std::vector<std::string> trace() const;

  base::Error Close() override;
  base::Result<re300::PowerSupply> PowerSupply(const base::Context& ctx) override;
  base::Result<re300::Status> Status(const base::Context& ctx) override;
  base::Result<re300::SystemInfo> SystemInfo(const base::Context& ctx) override;
  base::Result<re300::UserParameters> UserParameters(const base::Context& ctx) override;

  base::Error SetFanDebugSpeed(const base::Context& ctx, std::int32_t channel, std::int32_t percent) override;
  base::Error SetHeaterRelay(const base::Context& ctx, bool closed, bool manual) override;
  base::Error SetPowerRelay(const base::Context& ctx, bool closed, bool manual) override;

  base::Error DiagnosticRead(const base::Context& ctx, std::int32_t pid, const google::protobuf::MessageLite& req,
                             google::protobuf::MessageLite& resp) override;

  re300::BenchController* asBenchController() override { return this; }
  re300::ReadOnlyDiagnosticCaller* asDiagnosticCaller() override { return diagnostics ? this : nullptr; }

 private:
  RecordedCall record(const base::Context& ctx, std::string op, std::int32_t a = 0, std::int32_t b = 0);
  int count(const std::string& op) const;
};

}  // namespace testsupport
