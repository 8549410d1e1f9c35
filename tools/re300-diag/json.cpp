/*
 * Wraps plain C++ values as protobuf Values and prints protobuf messages as JSON text. The value
 * helpers each produce one JSON kind, JsonObject gathers such values by key in a Struct, and
 * text() hands that Struct to messageJSON, the one place that calls protobuf's printer.
 */
#include "tools/re300-diag/json.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>

#include "internal/base/number_form.h"

namespace re300diag {

namespace pb = google::protobuf;

base::Error messageJSON(const pb::Message& m, std::string& out) {
  pb::util::JsonPrintOptions o;
  // Keeps the schema's own spelling: temperature_sensor would otherwise print as
  // temperatureSensor.
  o.preserve_proto_field_names = true;
  out.clear();
  const auto status = pb::util::MessageToJsonString(m, &out, o);
  if (!status.ok()) {
    return base::newError(fmt::format("cannot print {} as JSON: {}", m.GetDescriptor()->name(), status.ToString()));
  }
  return base::Error();
}

// NaN and the infinities become null, since JSON has no number for them.
pb::Value floatValue(float v) {
  if (!std::isfinite(v)) return nullValue();
  // Through the short form, so 0.1f prints as 0.1 rather than as the double
  // nearest to the float.
  return numberValue(std::strtod(base::shortForm(v).c_str(), nullptr));
}

pb::Value textValue(std::string_view s) {
  pb::Value v;
  v.set_string_value(std::string(s));
  return v;
}

pb::Value numberValue(double d) {
  pb::Value v;
  v.set_number_value(d);
  return v;
}

pb::Value boolValue(bool b) {
  pb::Value v;
  v.set_bool_value(b);
  return v;
}

pb::Value nullValue() {
  pb::Value v;
  v.set_null_value(pb::NULL_VALUE);
  return v;
}

pb::Value listValue(std::vector<pb::Value> elements) {
  pb::Value v;
  pb::ListValue* list = v.mutable_list_value();  // an empty list too prints as []
  for (pb::Value& e : elements) *list->add_values() = std::move(e);
  return v;
}

// A key set twice keeps the later value.
void JsonObject::set(const std::string& key, pb::Value v) { (*s_.mutable_fields())[key] = std::move(v); }

// Stores a copy, so changing o afterwards does not alter this object.
void JsonObject::set(const std::string& key, const JsonObject& o) {
  pb::Value v;
  *v.mutable_struct_value() = o.s_;
  set(key, std::move(v));
}

std::string JsonObject::text() const {
  std::string out;
  // A Struct always prints.
  (void)messageJSON(s_, out);
  return out;
}

}  // namespace re300diag
