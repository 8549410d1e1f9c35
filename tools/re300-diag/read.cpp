#include "tools/re300-diag/read.h"

#include <fmt/format.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include "internal/re300/catalogue.h"
#include "internal/re300/command_ids.h"
#include "tools/re300-diag/card.h"
#include "tools/re300-diag/json.h"
#include "tools/re300-diag/options.h"
#include "tools/re300-diag/request.h"

namespace re300diag {

namespace pb = google::protobuf;

namespace {

std::string hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

base::Result<std::string> printed(ReadRequest& r, bool json) {
  if (!r.hasSchema()) {
    const std::string payload = hex(r.rawResponse());
    if (!json) return payload + "\n";
    JsonObject o;
    o.set("payload_hex", payload);
    return o.text() + "\n";
  }
  std::string out;
  if (json) {
    if (base::Error err = messageJSON(r.schemaResponse(), out)) return std::unexpected(err);
    return out + "\n";
  }
  if (!pb::TextFormat::PrintToString(r.schemaResponse(), &out)) {
    return std::unexpected(base::newError(fmt::format("cannot print the response to {}", r.label())));
  }
  return out;
}

// The card refused the read when the response's result field reads false;
// a power supply response says so and still carries its readings, as the
// client reads them, so it is shown.
bool rejected(ReadRequest& r) {
  if (!r.hasSchema() || r.pid() == re300::PIDGetPowerSupply) return false;
  const pb::Message& m = r.schemaResponse();
  const pb::FieldDescriptor* f = re300::resultField(m.GetDescriptor());
  return f != nullptr && !m.GetReflection()->GetBool(m, f);
}

}  // namespace

base::Error runRead(const std::vector<std::string>& args, std::ostream& output) {
  auto opts = parseOptions("read", args);
  if (!opts) return opts.error();
  if (opts->positional.empty()) return base::newError("read needs a request NAME or ID");
  auto request = ReadRequest::resolve(opts->positional.front());
  if (!request) return request.error();
  // Refused before the fields and the configuration are read: nothing about
  // a write is worth checking.
  if (!re300::diagnosticReadOnlyPIDs.contains(request->pid())) {
    return base::newError(fmt::format("PID {} is not in the read-only diagnostic allowlist", request->pid()));
  }
  const std::vector<std::string> assignments(opts->positional.begin() + 1, opts->positional.end());
  if (base::Error err = request->setFields(assignments)) return err;

  auto card = openCard(*opts);
  if (!card) return card.error();
  base::Error err = card->client->DiagnosticRead(base::Context::background(), request->pid(), request->request(),
                                                 request->response());
  (void)card->client->Close();
  if (err) return withHint(readFailed(err, request->label(), request->pid()), card->settings);
  if (rejected(*request)) {
    return base::newError(fmt::format("RE300 rejected {} (PID {})", request->label(), request->pid()));
  }
  auto text = printed(*request, opts->json);
  if (!text) return text.error();
  output << *text;
  return base::Error();
}

}  // namespace re300diag
