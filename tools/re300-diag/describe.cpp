/*
 * Turns a request's name or identifier into text built from the schema: a description of the
 * request and its response, or the FIELD=VALUE forms a command line can take. Both paths start
 * from ReadRequest::resolve; the description also accepts a message without a known identifier,
 * and swaps a response for the request it answers. An identifier outside the allowlist is
 * described like the others, with a line saying it is not sent.
 */
#include "tools/re300-diag/describe.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/base/flags.h"
#include "internal/base/number_form.h"
#include "internal/re300/catalogue.h"
#include "internal/re300/command_ids.h"
#include "internal/re300/schema_pool.h"
#include "tools/re300-diag/closest.h"
#include "tools/re300-diag/fields.h"
#include "tools/re300-diag/options.h"
#include "tools/re300-diag/request.h"

namespace re300diag {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

namespace {

// How the status response's flag lists read: the card sets a flag where the
// reading at that position is faulty, whatever the names suggest.
std::string note(const pb::Descriptor* d, const FD* f) {
  // The notes hang on the schema's message and field names, so a renamed field loses its note
  // without an error.
  if (d->name() != "GetControlCardStatusResponse") return "";
  if (f->name().ends_with("_valid")) {
    return "a fault flag: true marks the reading at that position not valid, false valid; a reading "
           "without a flag is not valid";
  }
  if (f->name() == "temperature_sensor") {
    return "channel 1 (the second) and a value of exactly -20 are never valid";
  }
  return "";
}

// Repeated is asked first: a repeated field is not required either, so the second test alone would
// call it optional.
std::string label(const FD* f) {
  if (f->is_repeated()) return "repeated";
  return f->is_required() ? "required" : "optional";
}

// For enums and messages type_name() gives just "enum" or "message", so the name is taken from the
// type's own descriptor.
std::string typeName(const FD* f) {
  if (f->cpp_type() == FD::CPPTYPE_ENUM) return f->enum_type()->name();
  if (f->cpp_type() == FD::CPPTYPE_MESSAGE) return f->message_type()->name();
  return f->type_name();
}

std::string enumValues(const pb::EnumDescriptor* e) {
  std::vector<std::string> values;
  for (int i = 0; i < e->value_count(); ++i) {
    values.push_back(fmt::format("{} ({})", e->value(i)->name(), e->value(i)->number()));
  }
  return fmt::format("{}", fmt::join(values, ", "));
}

// The default a reader takes for an absent singular field, shown as re300-diag
// shows values.
std::string defaultText(const FD* f) {
  if (f->is_repeated()) return "[]";
  if (f->cpp_type() == FD::CPPTYPE_MESSAGE) return "";
  // The default is cut out of what fieldLines prints for an empty message: "ch: 0  # default"
  // gives "0". The text searched for here must therefore match the marker fieldLines writes.
  auto m = re300::newMessage(f->containing_type());
  const std::string lines = fieldLines(*m);
  const std::string start = f->name() + ": ";
  const std::size_t at = lines.find(start);
  const std::size_t end = lines.find("  # default\n", at);
  return lines.substr(at + start.size(), end - at - start.size());
}

// A message's fields; pid 0 for a message without a known identifier.
std::string messageText(const pb::Descriptor* d, std::int32_t pid) {
  std::string out = pid != 0 ? fmt::format("{} (PID {})", d->name(), pid) : d->name();
  if (d->field_count() == 0) return out + ": no fields\n";
  out += "\n";
  for (int i = 0; i < d->field_count(); ++i) {
    const FD* f = d->field(i);
    out += fmt::format("  {} = {}: {} {}", f->name(), f->number(), label(f), typeName(f));
    const std::string def = defaultText(f);
    // An empty text means a message field, which has no default to show; the "[]" of a repeated
    // field is left out because its label already says it.
    if (!def.empty() && !f->is_repeated()) out += ", default " + def;
    out += "\n";
    if (f->cpp_type() == FD::CPPTYPE_ENUM) out += "      values: " + enumValues(f->enum_type()) + "\n";
    if (const std::string n = note(d, f); !n.empty()) out += "      # " + n + "\n";
  }
  return out;
}

// A request and response pair of the schema that travels under no known
// identifier.
std::string unnumberedText(const pb::Descriptor* d) {
  std::string out = fmt::format("{}: no command identifier the card is known to use; not on the read-only "
                                "allowlist: re300-diag never sends it\n",
                                d->name());
  out += messageText(d, 0);
  std::string pair = d->name();
  if (pair.ends_with("Request")) {
    // 7 and 8 are the lengths of "Request" and "Response", so the ending is swapped and the stem
    // stays.
    pair.replace(pair.size() - 7, 7, "Response");
  } else if (pair.ends_with("Response")) {
    pair.replace(pair.size() - 8, 8, "Request");
  }
  // A name with neither ending leaves pair unchanged; without the second test that message would
  // be printed twice.
  if (const pb::Descriptor* other = re300::schemaMessage(pair); other != nullptr && pair != d->name()) {
    out += messageText(other, 0);
  }
  return out;
}

}  // namespace

base::Result<std::string> description(std::string_view nameOrID) {
  auto r = ReadRequest::resolve(nameOrID);
  if (!r) {
    // Tried after resolve has failed, so a name that has an identifier takes the numbered form. If
    // this finds nothing either, the caller gets resolve's error.
    if (const pb::Descriptor* d = messageWithoutIdentifier(nameOrID)) return unnumberedText(d);
    return std::unexpected(r.error());
  }
  // A response is described with the request it answers.
  std::string intro;
  if (const std::int32_t request = requestAnswered(r->pid()); request != 0) {
    intro = fmt::format("{} (PID {}) answers {} (PID {})\n", re300::messageNameForPID(r->pid()), r->pid(),
                        re300::messageNameForPID(request), request);
    // From here on r is the request, so the allowlist line and both messages below speak of it
    // even when a response was named.
    r = ReadRequest::resolve(std::to_string(request));
    if (!r) return std::unexpected(r.error());
  }
  const bool allowed = re300::diagnosticReadOnlyPIDs.contains(r->pid());
  std::string out = intro + (allowed ? fmt::format("PID {}: on the read-only allowlist\n", r->pid())
                            : fmt::format("PID {}: not on the read-only allowlist; re300-diag never sends it\n",
                                          r->pid()));
  if (!r->hasSchema()) return out + "no schema message: the response's payload prints in hex\n";
  out += messageText(r->schemaRequest().GetDescriptor(), r->pid());
  // A response's identifier is its request's plus one: 67 is answered by 68.
  out += messageText(r->schemaResponse().GetDescriptor(), r->pid() + 1);
  return out;
}

base::Result<std::string> assignments(std::string_view nameOrID) {
  auto r = ReadRequest::resolve(nameOrID);
  if (!r) return std::unexpected(r.error());
  // Empty text, not an error: such a request simply has no forms to offer.
  if (!r->hasSchema()) return std::string();
  const pb::Descriptor* d = r->schemaRequest().GetDescriptor();
  std::string out;
  for (int i = 0; i < d->field_count(); ++i) {
    const FD* f = d->field(i);
    out += f->name() + "=\n";
    if (f->cpp_type() != FD::CPPTYPE_ENUM) continue;
    // Each value by the schema's name, then by its short name.
    for (int j = 0; j < f->enum_type()->value_count(); ++j) {
      out += f->name() + "=" + f->enum_type()->value(j)->name() + "\n";
    }
    for (int j = 0; j < f->enum_type()->value_count(); ++j) {
      out += f->name() + "=" + enumShortName(f->enum_type()->value(j)) + "\n";
    }
  }
  return out;
}

base::Error runDescribe(const std::vector<std::string>& args, std::ostream& output) {
  bool forms = false;
  base::FlagSet fs("describe");
  fs.boolVar(&forms, "assignments", false, "print the FIELD= and FIELD=VALUE forms the request takes");
  std::vector<std::string> positional;
  if (base::Error err = parseInterspersed(fs, args, positional)) return err;
  if (positional.size() != 1) return base::newError("describe needs one request NAME or ID");
  auto text = forms ? assignments(positional.front()) : description(positional.front());
  if (!text) return text.error();
  output << *text;
  return base::Error();
}

}  // namespace re300diag
