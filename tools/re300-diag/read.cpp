#include "tools/re300-diag/read.h"

#include <fmt/format.h>

#include "internal/re300/catalogue.h"
#include "internal/re300/command_ids.h"
#include "tools/re300-diag/card.h"
#include "tools/re300-diag/fields.h"
#include "tools/re300-diag/json.h"
#include "tools/re300-diag/options.h"
#include "tools/re300-diag/request.h"

namespace re300diag {

namespace pb = google::protobuf;

namespace {

// The request as sent, then the response: text, or one JSON object.
std::string printed(ReadRequest& r, bool json) {
  if (!json) {
    if (!r.hasSchema()) return fmt::format("PID {} {{}}\npayload: {}\n", r.pid(), hex(r.rawResponse()));
    return requestLine(r.schemaRequest()) + "\n" + fieldLines(r.schemaResponse());
  }
  Json request = Json::object();
  request.set("pid", Json::integer(r.pid()));
  Json response = Json::object();
  response.set("pid", Json::integer(r.pid() + 1));
  if (r.hasSchema()) {
    request.set("name", Json::text(r.schemaRequest().GetDescriptor()->name()));
    request.set("fields", setFieldsJson(r.schemaRequest()));
    response.set("name", Json::text(r.schemaResponse().GetDescriptor()->name()));
    Json fields = fieldsJson(r.schemaResponse());
    if (const Json* f = fields.find("fields")) response.set("fields", *f);
    if (const Json* a = fields.find("absent")) response.set("absent", *a);
    if (const Json* u = fields.find("unknown")) response.set("unknown", *u);
  } else {
    request.set("name", Json());
    response.set("name", Json());
    response.set("payload_hex", Json::text(hex(r.rawResponse())));
  }
  return Json::object().set("request", std::move(request)).set("response", std::move(response)).dump() + "\n";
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
  output << printed(*request, opts->json);
  return base::Error();
}

}  // namespace re300diag
