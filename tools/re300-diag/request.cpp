/*
 * Turns the text given for a read, a name or a number plus FIELD=VALUE arguments, into an
 * identifier, a request message and a message to hold the response. ReadRequest::resolve passes
 * number-like text to identifier and the rest to pidForName, which tries the strictest match
 * first; both ways end in forPID. forPID sets either the schema pair or the raw pair, and the
 * accessors and setFields choose by whether request_ is set. Assignments go one by one through
 * setField, and the required defaults are filled in only after the last of them.
 */
#include "tools/re300-diag/request.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <google/protobuf/text_format.h>

#include "internal/base/quote.h"
#include "internal/re300/catalogue.h"
#include "internal/re300/message_codec.h"
#include "internal/re300/command_ids.h"
#include "internal/re300/schema_pool.h"
#include "tools/re300-diag/closest.h"

namespace re300diag {

namespace pb = google::protobuf;

namespace {

// How many names an error suggests.
constexpr std::size_t suggestions = 3;

// Whether text reads as a number rather than a name: it starts with a digit,
// a sign or a point. A name never does, so no name is suggested for it.
bool numberLike(std::string_view s) {
  return !s.empty() && (std::isdigit(static_cast<unsigned char>(s.front())) != 0 || s.front() == '-' ||
                        s.front() == '+' || s.front() == '.');
}

// An identifier in decimal, or in hexadecimal behind 0x.
base::Result<std::int32_t> identifier(std::string_view text) {
  // The sign is taken off before the 0x prefix is looked for, because from_chars knows no such
  // prefix: "-0x10" becomes "10" in base 16, then 16, then -16.
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  // Parsed in 64 bits because the sign is applied afterwards: the magnitude of INT32_MIN,
  // 2147483648, would not fit in 32.
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // from_chars accepts a minus itself, so a second sign ("--5") has to be refused here. A bare
  // "0x" leaves no digits, and "12abc" stops short of the end. A number too long for 64 bits is
  // still consumed whole, so it passes on to the range error below.
  if (digits.empty() || digits.starts_with('-') || digits.starts_with('+') || ec == std::errc::invalid_argument ||
      end != digits.data() + digits.size()) {
    return std::unexpected(base::newError(
        fmt::format("identifier {} is not a whole number (decimal, or hexadecimal behind 0x)", base::quote(text))));
  }
  // On overflow from_chars leaves value at 0, which would pass the limits, so ec must be tested as
  // well.
  if (negative) value = -value;
  if (ec == std::errc::result_out_of_range || value < INT32_MIN || value > INT32_MAX) {
    return std::unexpected(base::newError(fmt::format("identifier {} is out of range", text)));
  }
  return static_cast<std::int32_t>(value);
}

// The field of d with that name in any letter case.
const pb::FieldDescriptor* fieldNamed(const pb::Descriptor* d, std::string_view name) {
  for (int i = 0; i < d->field_count(); ++i) {
    if (sameIgnoringCase(d->field(i)->name(), name)) return d->field(i);
  }
  return nullptr;
}

std::vector<std::string> fieldNames(const pb::Descriptor* d) {
  std::vector<std::string> names;
  for (int i = 0; i < d->field_count(); ++i) names.push_back(d->field(i)->name());
  return names;
}

// Whether text begins name, letters compared without regard to case.
bool prefixIgnoringCase(std::string_view text, std::string_view name) {
  // An empty text begins every name; pidForName keeps it from getting this far.
  return text.size() <= name.size() && sameIgnoringCase(name.substr(0, text.size()), text);
}

// The requests whose name, with or without "Get", text begins; in
// identifier order.
std::vector<std::int32_t> requestsBegunBy(std::string_view text) {
  std::vector<std::int32_t> found;
  for (std::int32_t pid : schemaPIDs()) {
    const std::string_view full = re300::messageNameForPID(pid);
    if (!full.ends_with("Request") || !full.starts_with("Get")) continue;
    // "temp" matches GetTemperatureRequest once "Get" is cut off, "gettemp" matches it whole. A
    // text that fits both ways still adds the identifier once.
    if (prefixIgnoringCase(text, full) || prefixIgnoringCase(text, full.substr(3))) found.push_back(pid);
  }
  return found;
}

// The request whose name's short form (without "Get", "Request" or both)
// is text in any letter case, or 0; the short forms are those of Get
// requests only, since only they are reads.
std::int32_t requestByShortForm(std::string_view text) {
  std::vector<std::int32_t> found;
  for (std::int32_t pid : schemaPIDs()) {
    const std::string_view full = re300::messageNameForPID(pid);
    if (!full.ends_with("Request") || !full.starts_with("Get")) continue;
    // For GetTemperatureRequest the three forms are TemperatureRequest, GetTemperature and
    // Temperature; 3 and 7 are the lengths of "Get" and "Request".
    const std::string_view withoutGet = full.substr(3);
    const std::string_view withoutRequest = full.substr(0, full.size() - 7);
    const std::string_view bare = withoutGet.substr(0, withoutGet.size() - 7);
    if (sameIgnoringCase(withoutGet, text) || sameIgnoringCase(withoutRequest, text) || sameIgnoringCase(bare, text)) {
      found.push_back(pid);
    }
  }
  // A form shared by several requests gives 0, just as no match does. pidForName then looks for
  // beginnings, finds the same requests again and reports them as ambiguous.
  return found.size() == 1 ? found.front() : 0;
}

}  // namespace

std::vector<std::int32_t> schemaPIDs() {
  std::vector<std::int32_t> pids;
  // The bound must cover the highest identifier that has a name: the searches by letter case,
  // short form and beginning see only what this scan returns. Identifiers without a name are
  // passed over.
  for (std::int32_t pid = 1; pid <= 1026; ++pid) {
    if (!re300::messageNameForPID(pid).empty()) pids.push_back(pid);
  }
  return pids;
}

std::vector<std::string> allowlistedRequestNames() {
  std::vector<std::string> names;
  for (std::int32_t pid : re300::diagnosticReadOnlyPIDs) {
    if (const std::string_view name = re300::messageNameForPID(pid); !name.empty()) names.emplace_back(name);
  }
  return names;
}

std::int32_t requestAnswered(std::int32_t pid) {
  if (pid <= 1) return 0;
  const std::string_view name = re300::messageNameForPID(pid);
  if (!name.ends_with("Response")) return 0;
  // The only candidate is the identifier just below, and the catalogue must confirm it: for 2, the
  // response to request 1 has to be GetTemperatureResponse, the name of 2 itself.
  return re300::responseNameForRequest(pid - 1) == name ? pid - 1 : 0;
}

const pb::Descriptor* messageWithoutIdentifier(std::string_view name) {
  for (const std::string& known : re300::schemaMessageNames()) {
    if (!sameIgnoringCase(known, name)) continue;
    // A message that does have an identifier gives nullptr too, so the result alone does not tell
    // it from an unknown name.
    if (re300::pidForMessage(known) != 0) return nullptr;
    return re300::schemaMessage(known);
  }
  return nullptr;
}

base::Result<std::int32_t> pidForName(std::string_view name) {
  if (std::int32_t pid = re300::pidForMessage(name); pid != 0) return pid;
  // Any letter case, then the short forms of a request's name ("temperature"),
  // then the beginning of one request's name ("temp").
  for (std::int32_t pid : schemaPIDs()) {
    // This step matches responses as well, so "gettemperatureresponse" gives 2; the short forms
    // and beginnings below match Get requests only.
    if (sameIgnoringCase(re300::messageNameForPID(pid), name)) return pid;
  }
  // Short forms come before beginnings so that a complete one wins even where it also begins a
  // longer request name.
  if (std::int32_t pid = requestByShortForm(name); pid != 0) return pid;
  const std::vector<std::int32_t> begun = name.empty() ? std::vector<std::int32_t>() : requestsBegunBy(name);
  if (begun.size() == 1) return begun.front();
  if (begun.size() > 1) {
    std::vector<std::string_view> names;
    for (std::int32_t pid : begun) names.push_back(re300::messageNameForPID(pid));
    return std::unexpected(base::newError(
        fmt::format("request {} is ambiguous; it begins: {}", base::quote(name), fmt::join(names, ", "))));
  }
  // Asked before the unknown-name error, so that a message the schema does have is not reported as
  // unknown.
  if (const pb::Descriptor* d = messageWithoutIdentifier(name)) {
    return std::unexpected(base::newError(fmt::format(
        "{} has no command identifier the card is known to use: it is not on the read-only allowlist; "
        "re300-diag describe {} shows its fields",
        d->name(), d->name())));
  }
  std::string text = fmt::format("unknown request {}", base::quote(name));
  const std::vector<std::string> near = closest(name, allowlistedRequestNames(), suggestions);
  text += near.empty() ? "; re300-diag list shows what can be read" : "; closest allowlisted: " + fmt::format("{}", fmt::join(near, ", "));
  return std::unexpected(base::newError(text));
}

base::Result<ReadRequest> ReadRequest::resolve(std::string_view nameOrID) {
  if (nameOrID.empty()) {
    return std::unexpected(base::newError("the request name is empty; re300-diag list shows what can be read"));
  }
  if (numberLike(nameOrID)) {
    auto pid = identifier(nameOrID);
    if (!pid) return std::unexpected(pid.error());
    return forPID(*pid);
  }
  auto pid = pidForName(nameOrID);
  if (!pid) return std::unexpected(pid.error());
  return forPID(*pid);
}

ReadRequest ReadRequest::forPID(std::int32_t pid) {
  ReadRequest r;
  r.pid_ = pid;
  const pb::Descriptor* req = re300::messageForPID(r.pid_);
  const pb::Descriptor* resp = re300::responseForRequest(r.pid_);
  // Both messages are needed, or both sides travel raw. hasSchema tests request_ alone, and
  // schemaResponse relies on response_ being set along with it.
  if (req != nullptr && resp != nullptr) {
    r.request_ = re300::newMessage(req);
    r.response_ = re300::newMessage(resp);
  } else {
    // Nothing fills rawRequest_ afterwards: request() hands it out const and setFields refuses
    // assignments for it, so a raw request has an empty payload.
    r.rawRequest_ = std::make_unique<pb::internal::ImplicitWeakMessage>();
    r.rawResponse_ = std::make_unique<pb::internal::ImplicitWeakMessage>();
  }
  return r;
}

std::string ReadRequest::label() const {
  return request_ != nullptr ? request_->GetDescriptor()->name() : fmt::format("PID {}", pid_);
}

const pb::MessageLite& ReadRequest::request() const {
  if (request_ != nullptr) return *request_;
  // Not null for an object made by forPID, which sets one pair or the other; a default-constructed
  // or moved-from ReadRequest has neither.
  return *rawRequest_;
}

pb::MessageLite& ReadRequest::response() {
  if (response_ != nullptr) return *response_;
  return *rawResponse_;
}

base::Error ReadRequest::setFields(const std::vector<std::string>& assignments) {
  if (request_ == nullptr) {
    // An empty list succeeds, so a caller may call setFields without asking hasSchema first.
    if (!assignments.empty()) {
      return base::newError(fmt::format("PID {} has no request message; it takes no FIELD=VALUE", pid_));
    }
    return base::Error();
  }
  return setRequestFields(*request_, assignments);
}

namespace {

// An enum field: a value's name, whole or short, or its beginning, in any
// letter case, or its number.
base::Error setEnum(pb::Message& request, const pb::FieldDescriptor* f, const std::string& value) {
  auto v = enumValueNamed(f->enum_type(), value);
  if (!v) {
    return base::wrap(v.error(), fmt::format("field {} of {}", f->name(), request.GetDescriptor()->name()));
  }
  const pb::Reflection* r = request.GetReflection();
  if (f->is_repeated()) {
    r->AddEnum(&request, f, *v);
  } else {
    r->SetEnum(&request, f, *v);
  }
  return base::Error();
}

base::Error setField(pb::Message& request, std::string_view assignment) {
  const pb::Descriptor* d = request.GetDescriptor();
  // Split at the first equals sign, so the value may contain more of them. "=" alone gives an
  // empty name, which ends in the no-such-field error.
  const std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) {
    return base::newError(fmt::format("{} is not FIELD=VALUE", base::quote(assignment)));
  }
  const std::string name(assignment.substr(0, eq));
  const std::string value(assignment.substr(eq + 1));
  const pb::FieldDescriptor* f = fieldNamed(d, name);
  if (f == nullptr) {
    const std::vector<std::string> fields = fieldNames(d);
    if (fields.empty()) return base::newError(fmt::format("{} has no fields", d->name()));
    return base::newError(fmt::format("{} has no field {}; its fields: {}", d->name(), base::quote(name),
                                      fmt::join(fields, ", ")));
  }
  if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
    return base::newError(fmt::format("field {} of {} is a message; only plain fields can be set", name, d->name()));
  }
  if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_ENUM) return setEnum(request, f, value);
  // The text format parser logs its own complaint about a bad value; the error returned below
  // already reports it.
  re300::silenceRuntimeLog();
  if (!pb::TextFormat::ParseFieldValueFromString(value, f, &request)) {
    std::string text = fmt::format("field {} of {}: {} does not parse as {}", name, d->name(), base::quote(value),
                                   f->type_name());
    // Bytes fields have this C++ type too, so they get the same hint.
    if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING) text += " (write text in double quotes)";
    return base::newError(text);
  }
  return base::Error();
}

}  // namespace

base::Error setRequestFields(pb::Message& request, const std::vector<std::string>& assignments) {
  // Keyed by descriptor rather than by the text typed, so one field written in two letter cases
  // still counts as given twice.
  std::set<const pb::FieldDescriptor*> seen;
  for (const std::string& a : assignments) {
    if (base::Error err = setField(request, a)) return err;
    // The lookup cannot fail here, nor can the equals sign be absent: setField has just succeeded
    // on the same assignment. Keep this order, since f is used without a null check.
    const auto* f = fieldNamed(request.GetDescriptor(), a.substr(0, a.find('=')));
    // The second value is already in the request when the repeat is noticed. After any error the
    // request keeps what was set so far and lacks its defaults, so it should not be sent.
    if (!f->is_repeated() && !seen.insert(f).second) {
      return base::newError(
          fmt::format("field {} of {} is given twice", f->name(), request.GetDescriptor()->name()));
    }
  }
  re300::fillRequiredDefaults(request);
  return base::Error();
}

}  // namespace re300diag
