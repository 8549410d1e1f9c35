#include "internal/re300/enum_names.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/base/quote.h"

namespace re300 {

namespace pb = google::protobuf;

namespace {

// Schema names are ASCII: letters compare without regard to case.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Whether text begins name, letters compared without regard to case.
bool prefixIgnoringCase(std::string_view text, std::string_view name) {
  return text.size() <= name.size() && sameIgnoringCase(name.substr(0, text.size()), text);
}

std::vector<std::string> enumValueNames(const pb::EnumDescriptor* e) {
  std::vector<std::string> names;
  for (int i = 0; i < e->value_count(); ++i) names.push_back(fmt::format("{} ({})", e->value(i)->name(), e->value(i)->number()));
  return names;
}

// The value of e written as its number.
const pb::EnumValueDescriptor* enumValueNumbered(const pb::EnumDescriptor* e, const std::string& text) {
  std::int32_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return nullptr;
  return e->FindValueByNumber(number);
}

}  // namespace

std::string enumShortName(const pb::EnumValueDescriptor* v) {
  // The prefix the enum's value names share, up to and with its last "_".
  const pb::EnumDescriptor* e = v->type();
  std::string_view shared = e->value(0)->name();
  for (int i = 1; i < e->value_count(); ++i) {
    const std::string_view other = e->value(i)->name();
    std::size_t n = 0;
    while (n < shared.size() && n < other.size() && shared[n] == other[n]) ++n;
    shared = shared.substr(0, n);
  }
  const std::size_t cut = shared.rfind('_');
  std::string out(cut == std::string_view::npos ? v->name() : v->name().substr(cut + 1));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

base::Result<const pb::EnumValueDescriptor*> enumValueNamed(const pb::EnumDescriptor* e, const std::string& text) {
  // A whole name first (the schema's, then the short one), then a number,
  // then the beginning of one value's name of either kind.
  for (int i = 0; i < e->value_count(); ++i) {
    if (sameIgnoringCase(e->value(i)->name(), text)) return e->value(i);
  }
  for (int i = 0; i < e->value_count(); ++i) {
    if (sameIgnoringCase(enumShortName(e->value(i)), text)) return e->value(i);
  }
  if (const pb::EnumValueDescriptor* v = enumValueNumbered(e, text)) return v;
  std::vector<const pb::EnumValueDescriptor*> begun;
  for (int i = 0; i < e->value_count() && !text.empty(); ++i) {
    const pb::EnumValueDescriptor* v = e->value(i);
    if (prefixIgnoringCase(text, v->name()) || prefixIgnoringCase(text, enumShortName(v))) begun.push_back(v);
  }
  if (begun.size() == 1) return begun.front();
  if (begun.size() > 1) {
    std::vector<std::string> names;
    for (const pb::EnumValueDescriptor* v : begun) names.push_back(enumShortName(v));
    return std::unexpected(base::newError(fmt::format("{} is ambiguous; it begins: {}", base::quote(text),
                                                      fmt::join(names, ", "))));
  }
  return std::unexpected(base::newError(fmt::format("{} is not a value of {}; its values: {}", base::quote(text),
                                                    e->name(), fmt::join(enumValueNames(e), ", "))));
}

}  // namespace re300
