#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/texts.h"
#include "fuzz/targets.h"
#include "tools/re300-diag/request.h"

// Input: re300-diag read's arguments after its flags, separated by NUL
// bytes: the request's name or identifier, then FIELD=VALUE assignments.
namespace fuzz {
namespace {

namespace pb = google::protobuf;

constexpr const char* name = "diag_request";

// The value of a singular field as the text format prints it.
std::string printed(const pb::Message& m, const pb::FieldDescriptor* f, int index = -1) {
  std::string out;
  pb::TextFormat::PrintFieldValueToString(m, f, index, &out);
  return out;
}

// The field of d named name in any letter case (ASCII), as re300-diag read
// takes field names; written out here rather than borrowed from it.
const pb::FieldDescriptor* fieldInAnyCase(const pb::Descriptor* d, std::string_view name) {
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  for (int i = 0; i < d->field_count(); ++i) {
    if (lower(d->field(i)->name()) == lower(name)) return d->field(i);
  }
  return nullptr;
}

// The enum value at index of f in m (-1: a singular field).
int enumNumber(const pb::Message& m, const pb::FieldDescriptor* f, int index) {
  const pb::Reflection* r = m.GetReflection();
  return index < 0 ? r->GetEnumValue(m, f) : r->GetRepeatedEnumValue(m, f, index);
}

}  // namespace

int diagRequest(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> t = textsOf(std::string_view(reinterpret_cast<const char*>(data), size));
  if (t.size() > 32) return 0;
  auto request = re300diag::ReadRequest::resolve(t[0]);
  if (!request) {
    const std::string text = request.error().text();
    check(!text.empty() && text.find('\n') == std::string::npos, name, "a refused name's message is not one line");
    return 0;
  }
  const std::vector<std::string> assignments(t.begin() + 1, t.end());
  const base::Error err = request->setFields(assignments);
  if (err) {
    const std::string text = err.text();
    check(!text.empty() && text.find('\n') == std::string::npos, name, "a refused assignment's message is not one line");
    return 0;
  }
  if (!request->hasSchema()) {
    check(assignments.empty(), name, "a request without a schema took assignments");
    return 0;
  }

  // Each assignment set its field to the value the text format reads from
  // it; a singular field was given once.
  const auto& m = static_cast<const pb::Message&>(request->request());
  const pb::Descriptor* d = m.GetDescriptor();
  const pb::Reflection* r = m.GetReflection();
  std::map<const pb::FieldDescriptor*, int> count;
  for (const std::string& a : assignments) {
    const std::size_t eq = a.find('=');
    check(eq != std::string::npos, name, "an assignment without = was taken");
    const pb::FieldDescriptor* f = fieldInAnyCase(d, a.substr(0, eq));
    check(f != nullptr, name, "an assignment to no field was taken");
    check(f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE, name, "a message field was set");
    const int index = count[f]++;
    if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_ENUM) {
      // An enum value may be given by its name, whole or short, or its
      // beginning, in any letter case, or by its number: what is set is one
      // of the enum's values, whichever way it was named.
      if (f->is_repeated()) check(index < r->FieldSize(m, f), name, "a repeated field lost an element");
      if (!f->is_repeated()) check(index == 0, name, "a singular field was taken twice");
      const int number = enumNumber(m, f, f->is_repeated() ? index : -1);
      check(f->enum_type()->FindValueByNumber(number) != nullptr, name, "an enum field holds no value of its type");
      continue;
    }
    std::unique_ptr<pb::Message> alone(m.New());
    check(pb::TextFormat::ParseFieldValueFromString(a.substr(eq + 1), f, alone.get()), name,
          "an assignment was taken whose value does not parse");
    if (f->is_repeated()) {
      check(index < r->FieldSize(m, f), name, "a repeated field lost an element");
      check(printed(m, f, index) == printed(*alone, f, 0), name, "an element holds another value than given");
    } else {
      check(index == 0, name, "a singular field was taken twice");
      check(r->HasField(m, f), name, "an assigned field is not set");
      check(printed(m, f) == printed(*alone, f), name, "a field holds another value than given");
    }
  }
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    if (f->is_repeated()) check(r->FieldSize(m, f) == count[f], name, "a repeated field has elements not given");
    // Every required field is set: given, or its declared default.
    if (f->is_required()) {
      check(r->HasField(m, f), name, "a required field was left unset");
      if (count[f] == 0 && f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) {
        std::unique_ptr<pb::Message> fresh(m.New());
        check(printed(m, f) == printed(*fresh, f), name, "a required field was given another value than its default");
      }
    }
  }
  check(m.IsInitialized(), name, "the request cannot be sent");
  return 0;
}

}  // namespace fuzz
