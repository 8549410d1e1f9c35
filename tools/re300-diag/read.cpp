#include "tools/re300-diag/read.h"

#include <optional>

#include <fmt/format.h>

#include "internal/re300/catalogue.h"
#include "internal/re300/command_ids.h"
#include "internal/re300/serial_device.h"
#include "tools/re300-diag/card.h"
#include "tools/re300-diag/fields.h"
#include "tools/re300-diag/json.h"
#include "tools/re300-diag/meaning.h"
#include "tools/re300-diag/options.h"
#include "tools/re300-diag/reads.h"
#include "tools/re300-diag/request.h"
#include "tools/re300-diag/verdict.h"
#include "tools/re300-diag/watch.h"

namespace re300diag {

namespace pb = google::protobuf;

namespace {

// The request as it is sent, on one line.
std::string sentLine(ReadRequest& r) {
  return r.hasSchema() ? requestLine(r.schemaRequest()) : fmt::format("PID {} {{}}", r.pid());
}

// A read of temperature channel 1, which the card may call valid and the
// client's readings never take as valid.
bool secondTemperature(const ReadRequest& r) {
  if (!r.hasSchema() || r.pid() != 1) return false;
  const pb::Message& q = r.schemaRequest();
  const pb::FieldDescriptor* ch = q.GetDescriptor()->FindFieldByName("ch");
  return ch != nullptr && q.GetReflection()->GetInt32(q, ch) == 1;
}

// The probe's own check, is_valid, in a read of the probe's channel.
std::optional<bool> probeIsValid(const ReadRequest& r) {
  if (!secondTemperature(r)) return std::nullopt;
  const pb::Message& m = r.schemaResponse();
  const pb::FieldDescriptor* f = m.GetDescriptor()->FindFieldByName("is_valid");
  if (f == nullptr || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_BOOL) return std::nullopt;
  return m.GetReflection()->GetBool(m, f);
}

// The request as sent, then the response: text, or one JSON object. An
// answer without any field says so first: every value shown is a default.
std::string printed(ReadRequest& r, bool json) {
  if (!json) {
    if (!r.hasSchema()) return sentLine(r) + "\npayload: " + hex(r.rawResponse()) + "\n";
    const pb::Message& m = r.schemaResponse();
    const bool empty = m.ByteSizeLong() == 0 && m.GetDescriptor()->field_count() > 0;
    std::string out = sentLine(r) + "\n";
    if (rejected(r)) out += "# refused: the card's result is false; the readings show as they read\n";
    if (empty) out += "# the answer carried no fields: every value is the schema's default\n";
    if (const std::optional<bool> valid = probeIsValid(r)) out += "# is_valid: " + probeReadNote(std::nullopt, *valid) + "\n";
    return out + fieldLines(m);
  }
  return readJson(r).dump() + "\n";
}

}  // namespace

bool rejected(const ReadRequest& r) {
  if (!r.hasSchema()) return false;
  const pb::Message& m = r.schemaResponse();
  const pb::FieldDescriptor* f = re300::resultField(m.GetDescriptor());
  return f != nullptr && !m.GetReflection()->GetBool(m, f);
}

namespace {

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

// read -watch: the request as sent (in text), then a line per poll. Each
// poll may open the port at once; the polls themselves are the pacing.
base::Error watchRead(Card& card, ReadRequest& request, const Options& opts, std::ostream& output) {
  if (!opts.json) output << sentLine(request) << "\n";
  return watch(*opts.watch, output, [&](const base::Context& ctx, const std::string& time) {
    card.link.reconnectNow();
    base::Error e = card.link.reader().DiagnosticRead(ctx, request.pid(), request.request(), request.response());
    if (e) e = readFailed(e, request.label(), request.pid(), card.timeout());
    return PollLine{pollLine(request, opts.json, time, e), static_cast<bool>(e)};
  });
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

Json readJson(ReadRequest& r, std::optional<bool> probeFaulty) {
  Json response = Json::object();
  response.set("pid", Json::integer(r.pid() + 1));
  if (r.hasSchema()) {
    response.set("name", Json::text(r.schemaResponse().GetDescriptor()->name()));
    Json fields = fieldsJson(r.schemaResponse());
    if (const Json* f = fields.find("fields")) response.set("fields", *f);
    if (const Json* a = fields.find("absent")) response.set("absent", *a);
    if (const std::optional<bool> valid = probeIsValid(r)) {
      Json notes = fields.find("notes") != nullptr ? *fields.find("notes") : Json::object();
      fields.set("notes", notes.set("is_valid", Json::text(probeReadNote(probeFaulty, *valid))));
    }
    for (const char* member : {"unknown", "units", "notes", "readings"}) {
      if (const Json* m = fields.find(member)) response.set(member, *m);
    }
  } else {
    response.set("name", Json());
    response.set("payload_hex", Json::text(hex(r.rawResponse())));
  }
  Json out = Json::object().set("request", requestJson(r)).set("response", std::move(response));
  if (rejected(r)) out.set("refused", Json::boolean(true));
  return out;
}

namespace {

// The read of runRead once its options are parsed; request is set once the
// name resolves, for the JSON error object.
base::Error readAsked(const Options& opts, std::optional<ReadRequest>& request, std::ostream& output) {
  if (opts.positional.empty()) return base::newError("read needs a request NAME or ID");
  auto resolved = ReadRequest::resolve(opts.positional.front());
  if (!resolved) return resolved.error();
  if (const std::int32_t asked = requestAnswered(resolved->pid()); asked != 0) {
    return base::newError(fmt::format("{} (PID {}) is a response: read its request, {} (PID {})",
                                      re300::messageNameForPID(resolved->pid()), resolved->pid(),
                                      re300::messageNameForPID(asked), asked));
  }
  request = std::move(*resolved);
  // Refused before the fields and the configuration are read: nothing about
  // a write is worth checking.
  if (!re300::diagnosticReadOnlyPIDs.contains(request->pid())) {
    return base::newError(fmt::format("PID {} is not in the read-only diagnostic allowlist", request->pid()));
  }
  const std::vector<std::string> assignments(opts.positional.begin() + 1, opts.positional.end());
  if (base::Error err = request->setFields(assignments)) return err;

  auto card = openCard(opts);
  if (!card) return card.error();
  if (opts.watch) return watchRead(*card, *request, opts, output);
  // One read, ridden over a glitch of the link as every read of a run is.
  Reads reads(*card, 1, false);
  base::Error err = reads.read(request->label(), request->pid(), [&](const base::Context& ctx) {
    return card->link.reader().DiagnosticRead(ctx, request->pid(), request->request(), request->response());
  });
  if (err) {
    err = withHint(err, *card, true);
    return base::errorIs(err, re300::ErrPortBusy) ? withExitStatus(err, exitPortBusy) : err;
  }
  // The power supply's refusal still carries its readings, as the client
  // reads them: they are shown, marked refused.
  if (rejected(*request) && request->pid() != re300::PIDGetPowerSupply) {
    return base::newError(fmt::format("RE300 rejected {} (PID {})", request->label(), request->pid()));
  }
  output << printed(*request, opts.json);
  return base::Error();
}

}  // namespace

base::Error runRead(const std::vector<std::string>& args, std::ostream& output) {
  auto opts = parseOptions("read", args);
  if (!opts) return opts.error();
  std::optional<ReadRequest> request;
  base::Error err = readAsked(*opts, request, output);
  // A script reading -json gets an object for a failure too: the request
  // when the name resolved, and the error as standard error shows it.
  if (err && opts->json) {
    Json o = Json::object();
    if (request) o.set("request", requestJson(*request));
    o.set("error", Json::text(err.text()));
    output << o.dump() << "\n";
  }
  return err;
}

}  // namespace re300diag
