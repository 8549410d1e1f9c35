/*
 * Translates between command identifiers and schema messages, working on names first and asking
 * the schema pool for a descriptor only once a name is found. Lookups in both directions share one
 * lazily built table whose index is the identifier, plus a special case for the system information
 * pair, which lies outside it. The remaining functions work by reflection on the dynamic messages,
 * so that a response can be built and made complete without generated types.
 */
#include "internal/re300/catalogue.h"

#include <string>
#include <vector>

#include "internal/re300/command_ids.h"
#include "internal/re300/schema_pool.h"

namespace re300 {

namespace pb = google::protobuf;

namespace {

constexpr std::int32_t lastPositionalPID = 108;

// Message names by identifier for 0..108, in the schema's own order, as the
// schema's descriptor set lists them: a descriptor is built only when it is
// asked for.
const std::vector<std::string_view>& positional() {
  // Built once on first use; C++ makes that initialisation thread-safe. It stores views rather
  // than copies, so the storage behind the names must outlive the table.
  static const std::vector<std::string_view> table = [] {
    std::vector<std::string_view> t;
    for (std::string_view name : schemaMessageNames()) {
      // Skipped before it is counted, otherwise each later message would move up one identifier.
      if (name == "MsgSlaveDevice") continue;
      // Tested before the push: at size 108 one more name goes in as index 108, at size 109 the
      // loop stops.
      if (static_cast<std::int32_t>(t.size()) > lastPositionalPID) break;
      t.push_back(name);
    }
    return t;
  }();
  return table;
}

}  // namespace

std::string_view messageNameForPID(std::int32_t pid) {
  if (pid == re300::PIDGetSystemInfo) return "GetSystemInfoRequest";
  if (pid == re300::PIDGetSystemInfo + 1) return "GetSystemInfoResponse";
  const auto& t = positional();
  // Rejects 0 and negatives before the cast to an unsigned index. The upper bound is the table's
  // real size, so a shorter schema gives an empty name rather than a read past the end.
  if (pid < 1 || pid >= static_cast<std::int32_t>(t.size())) return {};
  return t[static_cast<std::size_t>(pid)];
}

std::string_view responseNameForRequest(std::int32_t pid) {
  const std::string_view req = messageNameForPID(pid);
  // The guard keeps pid + 1 from overflowing. An empty name fails the suffix test below, so
  // unknown identifiers need no check of their own.
  const std::string_view resp = pid < INT32_MAX ? messageNameForPID(pid + 1) : std::string_view();
  if (!req.ends_with("Request") || !resp.ends_with("Response")) return {};
  return resp;
}

const pb::Descriptor* messageForPID(std::int32_t pid) {
  const std::string_view name = messageNameForPID(pid);
  return name.empty() ? nullptr : schemaMessage(name);
}

std::int32_t pidForMessage(std::string_view name) {
  if (name == "GetSystemInfoRequest") return re300::PIDGetSystemInfo;
  if (name == "GetSystemInfoResponse") return re300::PIDGetSystemInfo + 1;
  const auto& t = positional();
  // Starts at 1 so that the envelope's name yields 0, the "no identifier" result.
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t[i] == name) return static_cast<std::int32_t>(i);
  }
  return 0;
}

const pb::Descriptor* responseForRequest(std::int32_t pid) {
  const std::string_view name = responseNameForRequest(pid);
  return name.empty() ? nullptr : schemaMessage(name);
}

std::unique_ptr<pb::Message> newMessage(const pb::Descriptor* d) { return newSchemaMessage(d); }

void fillRequiredDefaults(pb::Message& m) {
  const pb::Descriptor* d = m.GetDescriptor();
  const pb::Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    if (!f->is_required()) continue;
    if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      // MutableMessage creates a missing submessage or returns the existing one, so values already
      // set inside it survive.
      fillRequiredDefaults(*r->MutableMessage(&m, f));
      continue;
    }
    if (!r->HasField(m, f)) setFieldToDefault(m, f);
  }
}

// Setting a field explicitly marks it present even when the value equals the default. The
// reflection setters accept singular fields only, so f must not be repeated.
void setFieldToDefault(pb::Message& m, const pb::FieldDescriptor* f) {
  const pb::Reflection* r = m.GetReflection();
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32: r->SetInt32(&m, f, f->default_value_int32()); break;
    case pb::FieldDescriptor::CPPTYPE_INT64: r->SetInt64(&m, f, f->default_value_int64()); break;
    case pb::FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(&m, f, f->default_value_uint32()); break;
    case pb::FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(&m, f, f->default_value_uint64()); break;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE: r->SetDouble(&m, f, f->default_value_double()); break;
    case pb::FieldDescriptor::CPPTYPE_FLOAT: r->SetFloat(&m, f, f->default_value_float()); break;
    case pb::FieldDescriptor::CPPTYPE_BOOL: r->SetBool(&m, f, f->default_value_bool()); break;
    case pb::FieldDescriptor::CPPTYPE_ENUM: r->SetEnum(&m, f, f->default_value_enum()); break;
    case pb::FieldDescriptor::CPPTYPE_STRING: r->SetString(&m, f, f->default_value_string()); break;
    case pb::FieldDescriptor::CPPTYPE_MESSAGE: r->MutableMessage(&m, f); break;
  }
}

const pb::FieldDescriptor* resultField(const pb::Descriptor* d) {
  if (d == nullptr) return nullptr;
  const pb::FieldDescriptor* f = d->FindFieldByName("result");
  // Checking the type here lets a caller use the bool accessors of reflection on the field
  // directly.
  if (f == nullptr || f->is_repeated() || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_BOOL) return nullptr;
  return f;
}

}  // namespace re300
