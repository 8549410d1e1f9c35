/*
 * Plays the client in memory: each operation appends a record to calls, then returns a default
 * answer or whatever the matching hook decides. Status, fan and diagnostic calls are numbered by
 * counting earlier records of the same kind, so the log doubles as the counter and clearing it
 * restarts the numbering. The log has no lock, so calls must not overlap between threads.
 */
#include "testing/scripted_client.h"

#include <fmt/format.h>

namespace testsupport {

int ScriptedClient::count(const std::string& op) const {
  int n = 0;
  for (const RecordedCall& c : calls) n += c.op == op ? 1 : 0;
  return n;
}

// Only builds the record; the caller appends it. The context is sampled here, so a context that
// ends later, during a hook for instance, does not alter what was recorded.
RecordedCall ScriptedClient::record(const base::Context& ctx, std::string op, std::int32_t a, std::int32_t b) {
  RecordedCall c;
  c.op = std::move(op);
  c.a = a;
  c.b = b;
  c.ctxDone = ctx.done();
  c.ctxHasDeadline = ctx.deadline().has_value();
  return c;
}

std::vector<std::string> ScriptedClient::fanCalls() const {
  std::vector<std::string> out;
  for (const RecordedCall& c : calls) {
    // Calls are logged before their hook runs, so fan calls that returned an error are listed too.
    if (c.op == "fan") out.push_back(fmt::format("{}:{}", c.a, c.b));
  }
  return out;
}

std::vector<std::string> ScriptedClient::trace() const {
  std::vector<std::string> out;
  for (const RecordedCall& c : calls) {
    if (c.op == "fan") {
      out.push_back(fmt::format("fan {}:{}", c.a, c.b));
    } else if (c.op == "diagnostic") {
      out.push_back(fmt::format("diagnostic {}", c.a));
    } else {
      // Other operations appear by name alone; for heater and power calls the arguments remain
      // only in calls.
      out.push_back(c.op);
    }
  }
  return out;
}

base::Error ScriptedClient::Close() {
  // Close receives no context, so a background one stands in for the record.
  calls.push_back(record(base::Context::background(), "close"));
  return base::Error();
}

base::Result<re300::PowerSupply> ScriptedClient::PowerSupply(const base::Context& ctx) {
  calls.push_back(record(ctx, "power-supply"));
  return re300::PowerSupply{};
}

base::Result<re300::Status> ScriptedClient::Status(const base::Context& ctx) {
  // Counted before the push, so the first call gets 0; counting afterwards would start at 1.
  const int n = count("status");
  calls.push_back(record(ctx, "status"));
  if (onStatus) return onStatus(n);
  return re300::Status{};
}

base::Result<re300::SystemInfo> ScriptedClient::SystemInfo(const base::Context& ctx) {
  calls.push_back(record(ctx, "system-info"));
  return re300::SystemInfo{};
}

base::Result<re300::UserParameters> ScriptedClient::UserParameters(const base::Context& ctx) {
  calls.push_back(record(ctx, "user-parameters"));
  return re300::UserParameters{};
}

base::Error ScriptedClient::SetFanDebugSpeed(const base::Context& ctx, std::int32_t channel, std::int32_t percent) {
  // Other kinds of call do not advance this number: fan, status, fan gives the fan hook 0 and then
  // 1.
  const int n = count("fan");
  calls.push_back(record(ctx, "fan", channel, percent));
  if (onFan) return onFan(n, channel, percent);
  return base::Error();
}

base::Error ScriptedClient::SetHeaterRelay(const base::Context& ctx, bool closed, bool manual) {
  // The flags are stored as 0 or 1, closed in a and manual in b.
  calls.push_back(record(ctx, "heater", closed, manual));
  return base::Error();
}

base::Error ScriptedClient::SetPowerRelay(const base::Context& ctx, bool closed, bool manual) {
  calls.push_back(record(ctx, "power", closed, manual));
  return base::Error();
}

base::Error ScriptedClient::DiagnosticRead(const base::Context& ctx, std::int32_t pid,
                                           const google::protobuf::MessageLite& req,
                                           google::protobuf::MessageLite& resp) {
  const int n = count("diagnostic");
  RecordedCall c = record(ctx, "diagnostic", pid);
  // The partial form skips the check for required fields, so an incomplete request can still be
  // recorded.
  c.request = req.SerializePartialAsString();
  calls.push_back(std::move(c));
  if (onDiagnostic) return onDiagnostic(n, resp);
  return base::Error();
}

}  // namespace testsupport
