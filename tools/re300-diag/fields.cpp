/*
 * Renders protobuf messages through reflection, without knowing their types at compile time. Each
 * value is worked out as a Shown, its text and JSON forms side by side, and the public functions
 * pick the form they need. The path runs from fieldShown, which adds the unit, through
 * fieldShownBare, which settles presence, repetition and unrecognised enum numbers, to valueShown,
 * which switches on the C++ type. Nested messages go back through messageShown to fieldShown, so
 * their fields follow the same path.
 */
#include "tools/re300-diag/fields.h"

#include <optional>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/unknown_field_set.h>

#include "internal/base/number_form.h"
#include "internal/base/quote.h"
#include "tools/re300-diag/meaning.h"

namespace re300diag {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

namespace {

// One value of a field, as text and as JSON.
struct Shown {
  std::string text;
  Json json;
};

// Declared ahead because valueShown and messageShown call each other, the latter by way of
// fieldShown.
Shown messageShown(const pb::Message& m);

Shown enumShown(const pb::EnumDescriptor* e, int number) {
  if (const pb::EnumValueDescriptor* v = e->FindValueByNumber(number)) return {v->name(), Json::text(v->name())};
  // In JSON the number stays a plain integer, so a consumer can tell it from a recognised value,
  // which is a string, by its type.
  return {fmt::format("{} (not a value of {})", number, e->name()), Json::integer(number)};
}

// Element index of a repeated field, or the singular field's value (its
// default when absent); index < 0 for a singular field.
Shown valueShown(const pb::Message& m, const FD* f, int index) {
  const pb::Reflection* r = m.GetReflection();
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case FD::CPPTYPE_INT32: {
      const auto v = rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f);
      // The mask is taken as unsigned for the text only: -1 gives 0xffffffff there and stays -1 in
      // JSON. The width of 10 counts the 0x, which leaves eight digits.
      if (isBitMask(f)) return {fmt::format("{:#010x}", static_cast<std::uint32_t>(v)), Json::integer(v)};
      return {fmt::format("{}", v), Json::integer(v)};
    }
    case FD::CPPTYPE_INT64: {
      const auto v = rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f);
      return {fmt::format("{}", v), Json::integer(v)};
    }
    case FD::CPPTYPE_UINT32: {
      const auto v = rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f);
      if (isBitMask(f)) return {fmt::format("{:#010x}", v), Json::natural(v)};
      return {fmt::format("{}", v), Json::natural(v)};
    }
    case FD::CPPTYPE_UINT64: {
      const auto v = rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f);
      return {fmt::format("{}", v), Json::natural(v)};
    }
    case FD::CPPTYPE_FLOAT: {
      const float v = rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f);
      return {base::shortForm(v), Json::real(v)};
    }
    case FD::CPPTYPE_DOUBLE: {
      const double v = rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f);
      return {fmt::format("{}", v), Json::real(static_cast<float>(v))};
    }
    case FD::CPPTYPE_BOOL: {
      const bool v = rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f);
      return {v ? "true" : "false", Json::boolean(v)};
    }
    case FD::CPPTYPE_ENUM:
      return enumShown(f->enum_type(), rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f));
    case FD::CPPTYPE_STRING: {
      // Reflection may return a reference to scratch instead of the message's own string, so
      // scratch has to live as long as v.
      std::string scratch;
      const std::string& v = rep ? r->GetRepeatedStringReference(m, f, index, &scratch)
                                 : r->GetStringReference(m, f, &scratch);
      // Bytes are hex, also when there are none: an empty value, not text.
      if (f->type() == FD::TYPE_BYTES) return {hex(v), Json::text(hex(v))};
      return {base::quote(v), Json::text(v)};
    }
    case FD::CPPTYPE_MESSAGE:
      // An absent singular message is shown too, through its default instance, so this relies on
      // message types not containing themselves through singular fields.
      return messageShown(rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f));
  }
  return {"?", Json()};
}

// The numbers of an enum field that the parser kept aside as unknown, since
// the schema has no value for them.
std::vector<int> strayEnumNumbers(const pb::Message& m, const FD* f) {
  std::vector<int> out;
  if (f->cpp_type() != FD::CPPTYPE_ENUM) return out;
  const pb::UnknownFieldSet& u = m.GetReflection()->GetUnknownFields(m);
  for (int i = 0; i < u.field_count(); ++i) {
    if (u.field(i).number() == f->number() && u.field(i).type() == pb::UnknownField::TYPE_VARINT) {
      // A negative enum number travels as a sign-extended 64-bit varint; the cast to 32 bits
      // brings back -1 from 18446744073709551615.
      out.push_back(static_cast<int>(static_cast<std::int32_t>(u.field(i).varint())));
    }
  }
  return out;
}

bool knownNumber(const pb::Descriptor* d, int number) { return d->FindFieldByNumber(number) != nullptr; }

Shown unknownShown(const pb::UnknownField& u) {
  switch (u.type()) {
    // The wire type does not tell signed from unsigned, so a varint is shown as unsigned: an int32
    // of -1 appears as 18446744073709551615.
    case pb::UnknownField::TYPE_VARINT: return {fmt::format("{}", u.varint()), Json::natural(u.varint())};
    case pb::UnknownField::TYPE_FIXED32: return {fmt::format("{:#010x}", u.fixed32()), Json::natural(u.fixed32())};
    case pb::UnknownField::TYPE_FIXED64: return {fmt::format("{:#018x}", u.fixed64()), Json::natural(u.fixed64())};
    case pb::UnknownField::TYPE_LENGTH_DELIMITED: return {hex(u.length_delimited()), Json::text(hex(u.length_delimited()))};
    case pb::UnknownField::TYPE_GROUP: return {"(group)", Json()};
  }
  return {"?", Json()};
}

// One field: its value (a list for a repeated field, stray enum numbers
// included) and whether it is absent.
struct FieldShown {
  Shown value;
  bool absent = false;
};

FieldShown fieldShownBare(const pb::Message& m, const FD* f);

// The field's value with its unit, where it has one.
FieldShown fieldShown(const pb::Message& m, const FD* f) {
  FieldShown s = fieldShownBare(m, f);
  // The unit goes into the text only; the JSON value stays bare, and fieldsJson lists the units in
  // a member of their own.
  s.value.text = withUnit(s.value.text, unitOf(f->containing_type()->name(), f->name()));
  return s;
}

FieldShown fieldShownBare(const pb::Message& m, const FD* f) {
  const pb::Reflection* r = m.GetReflection();
  const std::vector<int> stray = strayEnumNumbers(m, f);
  if (!f->is_repeated()) {
    // Only unrecognised numbers arrived, so the field is not absent. The last one is taken, as
    // protobuf does when a singular scalar field occurs more than once on the wire.
    if (!r->HasField(m, f) && !stray.empty()) return {enumShown(f->enum_type(), stray.back()), false};
    return {valueShown(m, f, -1), !r->HasField(m, f)};
  }
  Shown list{"", Json::array()};
  std::vector<std::string> texts;
  for (int i = 0; i < r->FieldSize(m, f); ++i) {
    Shown e = valueShown(m, f, i);
    texts.push_back(std::move(e.text));
    list.json.push(std::move(e.json));
  }
  // Unrecognised numbers follow the recognised ones, since the parser keeps them apart: A, 42, B
  // on the wire is shown as A, B, 42.
  for (int n : stray) {
    Shown e = enumShown(f->enum_type(), n);
    texts.push_back(std::move(e.text));
    list.json.push(std::move(e.json));
  }
  list.text = base::listForm(texts);
  // A repeated field is not marked absent, even when it is empty.
  return {std::move(list), false};
}

Shown messageShown(const pb::Message& m) {
  const pb::Descriptor* d = m.GetDescriptor();
  std::vector<std::string> parts;
  Json json = Json::object();
  for (int i = 0; i < d->field_count(); ++i) {
    // The absent flag is dropped here, so a default inside a nested message carries no mark.
    FieldShown s = fieldShown(m, d->field(i));
    parts.push_back(d->field(i)->name() + ": " + s.value.text);
    json.set(d->field(i)->name(), std::move(s.value.json));
  }
  std::string text = "{";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? " " : ", ") + parts[i];
  return {text + (parts.empty() ? "}" : " }"), std::move(json)};
}

}  // namespace

std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // char may be signed; the cast makes each byte a number from 0 to 255, which fits two digits,
  // and the zero padding keeps small ones at two: 0x0a gives "0a".
  for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

std::string requestLine(const pb::Message& m) {
  std::vector<const FD*> set;
  // ListFields gives only the fields that are set, ordered by field number, while the functions
  // that show every field go by declaration order.
  m.GetReflection()->ListFields(m, &set);
  std::string out = m.GetDescriptor()->name() + " {";
  for (std::size_t i = 0; i < set.size(); ++i) {
    out += (i == 0 ? " " : ", ") + set[i]->name() + ": " + fieldShown(m, set[i]).value.text;
  }
  return out + (set.empty() ? "}" : " }");
}

std::string fieldLines(const pb::Message& m) {
  const pb::Descriptor* d = m.GetDescriptor();
  std::string out;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldShown s = fieldShown(m, d->field(i));
    // An absent field that also has a note carries both marks on its line, the default mark first.
    out += d->field(i)->name() + ": " + s.value.text + (s.absent ? "  # default" : "");
    const std::string_view note = fieldNote(d->name(), d->field(i)->name());
    out += note.empty() ? "\n" : fmt::format("  # {}\n", note);
  }
  const pb::UnknownFieldSet& u = m.GetReflection()->GetUnknownFields(m);
  for (int i = 0; i < u.field_count(); ++i) {
    // Enum numbers the schema has no value for sit among the unknown fields under a known field
    // number; they were already shown with their field above.
    if (knownNumber(d, u.field(i).number())) continue;
    out += fmt::format("field {}: {}  # not in the schema\n", u.field(i).number(), unknownShown(u.field(i)).text);
  }
  if (d->name() == "GetControlCardStatusResponse") {
    out += "# the readings as the client takes them (the flags above are fault flags):\n" +
           readingLines(statusReadings(m));
  }
  return out;
}

std::string fieldsLine(const pb::Message& m) {
  const pb::Descriptor* d = m.GetDescriptor();
  std::string out;
  for (int i = 0; i < d->field_count(); ++i) {
    if (i > 0) out += ", ";
    out += d->field(i)->name() + ": " + fieldShown(m, d->field(i)).value.text;
  }
  return out;
}

Json fieldsJson(const pb::Message& m) {
  const pb::Descriptor* d = m.GetDescriptor();
  Json fields = Json::object();
  Json absent = Json::array();
  for (int i = 0; i < d->field_count(); ++i) {
    FieldShown s = fieldShown(m, d->field(i));
    fields.set(d->field(i)->name(), std::move(s.value.json));
    if (s.absent) absent.push(Json::text(d->field(i)->name()));
  }
  Json out = Json::object();
  out.set("fields", std::move(fields));
  // Written even when the list is empty, unlike "unknown", "units" and "notes", which appear only
  // when they have content.
  out.set("absent", std::move(absent));
  const pb::UnknownFieldSet& u = m.GetReflection()->GetUnknownFields(m);
  Json unknown = Json::array();
  bool any = false;
  for (int i = 0; i < u.field_count(); ++i) {
    if (knownNumber(d, u.field(i).number())) continue;
    any = true;
    unknown.push(Json::object().set("number", Json::integer(u.field(i).number())).set("value",
                                                                                       unknownShown(u.field(i)).json));
  }
  if (any) out.set("unknown", std::move(unknown));
  Json unitsOf = Json::object();
  Json notes = Json::object();
  bool anyUnit = false;
  bool anyNote = false;
  // Units and notes are looked up by message and field name alone, so an absent field gets them as
  // well.
  for (int i = 0; i < d->field_count(); ++i) {
    if (const std::string_view unit = unitOf(d->name(), d->field(i)->name()); !unit.empty()) {
      unitsOf.set(d->field(i)->name(), Json::text(unit));
      anyUnit = true;
    }
    if (const std::string_view note = fieldNote(d->name(), d->field(i)->name()); !note.empty()) {
      notes.set(d->field(i)->name(), Json::text(note));
      anyNote = true;
    }
  }
  if (anyUnit) out.set("units", std::move(unitsOf));
  if (anyNote) out.set("notes", std::move(notes));
  if (d->name() == "GetControlCardStatusResponse") out.set("readings", readingsJson(statusReadings(m)));
  return out;
}

Json setFieldsJson(const pb::Message& m) {
  std::vector<const FD*> set;
  m.GetReflection()->ListFields(m, &set);
  Json out = Json::object();
  // The absent flag is not needed, as ListFields leaves unset fields out; a message with nothing
  // set gives an empty object.
  for (const FD* f : set) out.set(f->name(), fieldShown(m, f).value.json);
  return out;
}

}  // namespace re300diag
