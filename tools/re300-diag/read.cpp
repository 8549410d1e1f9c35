#include "tools/re300-diag/read.h"

#include <fmt/format.h>

#include "internal/re300/catalogue.h"
#include "internal/re300/command_ids.h"
#include "tools/re300-diag/card.h"
#include "tools/re300-diag/fields.h"
#include "tools/re300-diag/json.h"
#include "tools/re300-diag/options.h"
#include "tools/re300-diag/request.h"
#include "tools/re300-diag/watch.h"

namespace re300diag {

namespace pb = google::protobuf;

namespace {

// The request as it is sent, on one line.
std::string sentLine(ReadRequest& r) {
  return r.hasSchema() ? requestLine(r.schemaRequest()) : fmt::format("PID {} {{}}", r.pid());
}

// The request as sent, then the response: text, or one JSON object.
std::string printed(ReadRequest& r, bool json) {
  if (!json) {
    if (!r.hasSchema()) return sentLine(r) + "\npayload: " + hex(r.rawResponse()) + "\n";
    return sentLine(r) + "\n" + fieldLines(r.schemaResponse());
  }
  return readJson(r).dump() + "\n";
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

// One poll of -watch on one line: the time, then the response's fields.
std::string pollLine(ReadRequest& r, bool json, const std::string& time, const base::Error& err) {
  if (json) {
    Json o = Json::object();
    o.set("time", Json::text(time));
    if (err) {
      o.set("error", Json::text(err.text()));
    } else if (r.hasSchema()) {
      Json fields = fieldsJson(r.schemaResponse());
      if (const Json* f = fields.find("fields")) o.set("fields", *f);
      if (const Json* a = fields.find("absent")) o.set("absent", *a);
    } else {
      o.set("payload_hex", Json::text(hex(r.rawResponse())));
    }
    return o.dump() + "\n";
  }
  if (err) return time + " error: " + err.text() + "\n";
  if (!r.hasSchema()) return time + " payload: " + hex(r.rawResponse()) + "\n";
  return time + " " + fieldsLine(r.schemaResponse()) + "\n";
}

// read -watch: the request as sent (in text), then a line per poll.
base::Error watchRead(Card& card, ReadRequest& request, const Options& opts, std::ostream& output) {
  if (!opts.json) output << sentLine(request) << "\n";
  base::Error err = watch(*opts.watch, output, [&](const base::Context& ctx, const std::string& time) {
    base::Error e = card.client->DiagnosticRead(ctx, request.pid(), request.request(), request.response());
    if (e) e = readFailed(e, request.label(), request.pid());
    return pollLine(request, opts.json, time, e);
  });
  base::ignoreError(card.client->Close());
  return err;
}

}  // namespace

Json requestJson(ReadRequest& r) {
  Json request = Json::object();
  request.set("pid", Json::integer(r.pid()));
  if (r.hasSchema()) {
    request.set("name", Json::text(r.schemaRequest().GetDescriptor()->name()));
    request.set("fields", setFieldsJson(r.schemaRequest()));
  } else {
    request.set("name", Json());
  }
  return request;
}

Json readJson(ReadRequest& r) {
  Json response = Json::object();
  response.set("pid", Json::integer(r.pid() + 1));
  if (r.hasSchema()) {
    response.set("name", Json::text(r.schemaResponse().GetDescriptor()->name()));
    Json fields = fieldsJson(r.schemaResponse());
    if (const Json* f = fields.find("fields")) response.set("fields", *f);
    if (const Json* a = fields.find("absent")) response.set("absent", *a);
    if (const Json* u = fields.find("unknown")) response.set("unknown", *u);
  } else {
    response.set("name", Json());
    response.set("payload_hex", Json::text(hex(r.rawResponse())));
  }
  return Json::object().set("request", requestJson(r)).set("response", std::move(response));
}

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
  if (opts->watch) return watchRead(*card, *request, *opts, output);
  base::Error err = card->client->DiagnosticRead(base::Context::background(), request->pid(), request->request(),
                                                 request->response());
  base::ignoreError(card->client->Close());
  if (err) return withHint(readFailed(err, request->label(), request->pid()), card->settings);
  if (rejected(*request)) {
    return base::newError(fmt::format("RE300 rejected {} (PID {})", request->label(), request->pid()));
  }
  output << printed(*request, opts->json);
  return base::Error();
}

}  // namespace re300diag
