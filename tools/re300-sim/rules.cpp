/*
 * Turns the text of a fault rule into a Rule and decides, request by request, whether that rule
 * applies. parseRule splits the text at commas, looks the identifier up in the schema and checks
 * fields and values against the request's descriptor, so most mistakes are reported before the
 * card runs. Afterwards Rule::applies compares the identifier, asks fieldMatches about each
 * condition and only then moves the rule's counters. Those counters live in the Rule itself, so
 * two copies of a rule count separately.
 */
#include "tools/re300-sim/rules.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "internal/base/flags.h"
#include "internal/base/quote.h"
#include "internal/re300/catalogue.h"
#include "internal/re300/enum_names.h"
#include "tools/re300-sim/raw_reads.h"

namespace re300sim {

namespace pb = google::protobuf;

namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    // Without a separator, substr(0, npos) takes the whole rest, so even empty text gives one part
    // and parseRule may read parts[0] unchecked. Neighbouring separators give an empty part, which
    // parseRule refuses as not being KEY=VALUE.
    const std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

base::Result<std::int64_t> integer(std::string_view text) {
  return base::parseInt64(text);
}

std::optional<double> number(std::string_view text) {
  std::string s(text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // strtod stops at the first character it cannot use, so the end pointer has to reach the end of
  // the text; 12.5x is refused, not read as 12.5. Empty text needs its own test because there the
  // end pointer matches too.
  if (s.empty() || end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// Whether text is a valid value for field f (so a typo fails at start-up
// rather than silently never matching).
bool valueFits(const pb::FieldDescriptor* f, std::string_view text) {
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_BOOL: return base::parseBool(text).has_value();
    case pb::FieldDescriptor::CPPTYPE_INT32:
    case pb::FieldDescriptor::CPPTYPE_INT64:
    case pb::FieldDescriptor::CPPTYPE_UINT32:
    case pb::FieldDescriptor::CPPTYPE_UINT64: return integer(text).has_value();
    case pb::FieldDescriptor::CPPTYPE_ENUM: return re300::enumValueNamed(f->enum_type(), std::string(text)).has_value();
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
    case pb::FieldDescriptor::CPPTYPE_DOUBLE: return number(text).has_value();
    case pb::FieldDescriptor::CPPTYPE_STRING: return true;
    case pb::FieldDescriptor::CPPTYPE_MESSAGE: return false;
  }
  return false;
}

}  // namespace

bool fieldMatches(const pb::Message& m, std::string_view name, std::string_view text) {
  const pb::FieldDescriptor* f = m.GetDescriptor()->FindFieldByName(std::string(name));
  // A rule for any identifier is parsed without a descriptor, so unknown names can arrive here.
  // Repeated fields must be turned away before HasField, which protobuf does not allow on them.
  if (f == nullptr || f->is_repeated()) return false;
  const pb::Reflection* r = m.GetReflection();
  // An unset field reads as its default, so without this test speed=0 would match a request that
  // never sent a speed.
  if (!r->HasField(m, f)) return false;
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_BOOL: {
      auto b = base::parseBool(text);
      return b && *b == r->GetBool(m, f);
    }
    case pb::FieldDescriptor::CPPTYPE_INT32: {
      auto v = integer(text);
      return v && *v == r->GetInt32(m, f);
    }
    case pb::FieldDescriptor::CPPTYPE_INT64: {
      auto v = integer(text);
      return v && *v == r->GetInt64(m, f);
    }
    case pb::FieldDescriptor::CPPTYPE_UINT32: {
      auto v = integer(text);
      return v && *v == static_cast<std::int64_t>(r->GetUInt32(m, f));
    }
    case pb::FieldDescriptor::CPPTYPE_UINT64: {
      auto v = integer(text);
      // A negative number has to be refused before the cast, or -1 would turn into the largest
      // unsigned value and could match it.
      return v && *v >= 0 && static_cast<std::uint64_t>(*v) == r->GetUInt64(m, f);
    }
    case pb::FieldDescriptor::CPPTYPE_ENUM: {
      auto v = re300::enumValueNamed(f->enum_type(), std::string(text));
      return v && (*v)->number() == r->GetEnumValue(m, f);
    }
    case pb::FieldDescriptor::CPPTYPE_FLOAT: {
      auto v = number(text);
      // The parsed double is narrowed to float first. Compared as doubles, a text such as 12.1
      // would not equal the float nearest to it.
      return v && static_cast<float>(*v) == r->GetFloat(m, f);
    }
    case pb::FieldDescriptor::CPPTYPE_DOUBLE: {
      auto v = number(text);
      return v && *v == r->GetDouble(m, f);
    }
    case pb::FieldDescriptor::CPPTYPE_STRING: return r->GetString(m, f) == text;
    case pb::FieldDescriptor::CPPTYPE_MESSAGE: return false;
  }
  return false;
}

bool Rule::applies(std::int32_t requestPID, const pb::Message* request) {
  if (pid && *pid != requestPID) return false;
  for (const FieldCondition& c : conditions) {
    // Without a decoded request no condition can hold, but a rule that has no conditions still
    // goes on to be counted.
    if (request == nullptr || !fieldMatches(*request, c.field, c.value)) return false;
  }
  ++seen;
  // With after=1 and times=2, the first match has seen 1 and is skipped, the second and third are
  // applied, and the fourth finds applied at 2 and is let through untouched. times=0 skips the
  // limit.
  if (seen <= after) return false;
  if (times > 0 && applied >= times) return false;
  ++applied;
  return true;
}

base::Result<Rule> parseRule(std::string_view text, RuleKind kind) {
  auto fail = [&](std::string why) {
    return std::unexpected(base::newError(fmt::format("rule {}: {}", base::quote(text), why)));
  };
  Rule rule;
  rule.text = std::string(text);
  std::vector<std::string_view> parts = split(text, ',');
  const pb::Descriptor* request = nullptr;
  if (parts[0] != "*") {
    auto pid = integer(parts[0]);
    // The range is checked on the 64-bit number, since the cast below would otherwise wrap a large
    // value onto some other identifier.
    if (!pid || *pid < INT32_MIN || *pid > INT32_MAX) return fail("the identifier must be a number or *");
    rule.pid = static_cast<std::int32_t>(*pid);
    const pb::Descriptor* response = re300::responseForRequest(*rule.pid);
    if (response == nullptr && rawRead(*rule.pid)) {
      // A read without schema messages: no fields to match, no result to refuse with.
      if (kind == RuleKind::reject) return fail(fmt::format("{} has no result field to refuse with", *pid));
      for (std::size_t i = 1; i < parts.size(); ++i) {
        // Only the key is judged here. Whether its value is valid, and whether by= suits the kind
        // of rule, is left to the general loop below, which also refuses a part such as after with
        // no = in it.
        const std::string_view key = parts[i].substr(0, parts[i].find('='));
        if (key != "after" && key != "times" && key != "by") {
          return fail(fmt::format("{} has no request message to match fields of", *pid));
        }
      }
    } else if (response == nullptr) {
      return fail(fmt::format("{} is not a request identifier of the card", *pid));
    }
    // For * this is not reached and request stays null, so the loop below takes conditions without
    // checking their field names or values.
    request = re300::messageForPID(*rule.pid);
    if (kind == RuleKind::reject && re300::resultField(response) == nullptr) {
      return fail(fmt::format("{} has no result field to refuse with", response->name()));
    }
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // The first = ends the key, so a value may itself contain =, but not a comma, because the text
    // was split at commas beforehand.
    const std::size_t eq = parts[i].find('=');
    if (eq == std::string_view::npos || eq == 0) return fail(fmt::format("{} is not KEY=VALUE", base::quote(parts[i])));
    const std::string key(parts[i].substr(0, eq));
    const std::string_view value = parts[i].substr(eq + 1);
    if (key == "after" || key == "times") {
      auto n = integer(value);
      if (!n || *n < 0 || *n > INT32_MAX) return fail(fmt::format("{} must be a count", key));
      (key == "after" ? rule.after : rule.times) = static_cast<int>(*n);
    } else if (key == "by") {
      if (kind != RuleKind::delay) return fail("by= belongs to delay rules");
      auto d = base::parseDuration(value);
      if (!d || *d <= base::Duration(0)) return fail("by= must be a positive duration");
      rule.by = *d;
    } else {
      if (request != nullptr) {
        const pb::FieldDescriptor* f = request->FindFieldByName(key);
        if (f == nullptr || f->is_repeated() || f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
          return fail(fmt::format("{} has no single field {}", request->name(), key));
        }
        if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_ENUM) {
          // An enum value by name as re300-diag takes it, or its number.
          auto v = re300::enumValueNamed(f->enum_type(), std::string(value));
          if (!v) return fail(fmt::format("{}: {}", key, v.error().text()));
        } else if (!valueFits(f, value)) {
          return fail(fmt::format("{} is not a value of {}", base::quote(value), key));
        }
      }
      rule.conditions.push_back({key, std::string(value)});
    }
  }
  // The delay starts at zero, so this catches a delay rule that has no by= at all; a zero or
  // negative one was already refused in the loop.
  if (kind == RuleKind::delay && rule.by <= base::Duration(0)) return fail("a delay rule needs by=DURATION");
  return rule;
}

}  // namespace re300sim
