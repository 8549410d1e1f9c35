#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/texts.h"
#include "fuzz/targets.h"
#include "internal/base/context.h"
#include "internal/base/log.h"
#include "internal/re300/client.h"
#include "internal/re300/command_ids.h"
#include "internal/re300/read_only_client.h"
#include "testing/frames.h"
#include "testing/scripted_transport.h"
#include "tools/re300-diag/request.h"

// Input: re300-diag read's arguments after its flags, separated by NUL
// bytes: the request's name or identifier, then FIELD=VALUE assignments.
// The request is read through the read-only client and through the client
// itself, each over a transport that records what is written and answers
// every request at once with an empty payload.
namespace fuzz {
namespace {

constexpr const char* name = "diag_read";

// Reads the request through caller over transport and checks what was
// written: nothing for an identifier outside the allowlist (and the read
// refused), else only requests under that identifier.
void readThrough(re300::ReadOnlyDiagnosticCaller& caller, const testsupport::ScriptedTransport& transport,
                 re300diag::ReadRequest& request) {
  const base::Error err =
      caller.DiagnosticRead(base::Context::background(), request.pid(), request.request(), request.response());
  const std::vector<testsupport::Bytes> written = transport.writes();
  if (!re300::diagnosticReadOnlyPIDs.contains(request.pid())) {
    check(written.empty(), name, "a request outside the read-only allowlist was written");
    check(static_cast<bool>(err), name, "a read outside the read-only allowlist was not refused");
    return;
  }
  for (const testsupport::Bytes& frame : written) {
    check(testsupport::requestEnvelope(frame).cmd() == request.pid(), name,
          "a read wrote a request under another identifier");
  }
}

std::shared_ptr<testsupport::ScriptedTransport> answeringTransport() {
  auto transport = std::make_shared<testsupport::ScriptedTransport>();
  transport->setResponder(testsupport::cardResponder(
      [](std::int32_t, std::string_view) -> std::optional<std::string> { return std::string(); }));
  transport->setEOFWhenDrained(true);
  return transport;
}

re300::Options quietOptions() {
  re300::Options opts;
  opts.Timeout = std::chrono::milliseconds(200);
  opts.Logger = base::discardLogger();
  return opts;
}

}  // namespace

int diagRead(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> t = textsOf(std::string_view(reinterpret_cast<const char*>(data), size));
  if (t.size() > 32) return 0;
  auto request = re300diag::ReadRequest::resolve(t[0]);
  if (!request) return 0;
  if (request->setFields(std::vector<std::string>(t.begin() + 1, t.end()))) return 0;

  const auto readOnlyLine = answeringTransport();
  const std::shared_ptr<re300::ReadOnlyClient> readOnly = re300::NewReadOnly(readOnlyLine, quietOptions());
  readThrough(*readOnly, *readOnlyLine, *request);

  const auto line = answeringTransport();
  re300::CardClient client(line, quietOptions());
  readThrough(client, *line, *request);
  return 0;
}

}  // namespace fuzz
