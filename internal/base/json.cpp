/*
 * Builds a JSON value as a tree and prints it by recursion. A scalar is turned into its final text
 * when created, so dumpTo only copies it, while arrays and objects hold child values and get their
 * punctuation during printing. kind_ alone decides which field is printed, so push belongs on an
 * array and set on an object. String values and object keys both pass through jsonString.
 */
#include "internal/base/json.h"

#include <cmath>

#include <fmt/format.h>
#include <utf8proc.h>

#include "internal/base/number_form.h"

namespace base {

Json Json::boolean(bool b) {
  Json j;
  j.scalar_ = b ? "true" : "false";
  return j;
}

Json Json::integer(std::int64_t n) {
  Json j;
  j.scalar_ = fmt::format("{}", n);
  return j;
}

Json Json::natural(std::uint64_t n) {
  Json j;
  j.scalar_ = fmt::format("{}", n);
  return j;
}

// The non-finite cases come first because shortForm would return bare NaN or +Inf, which are not
// JSON tokens.
Json Json::real(float v) {
  if (std::isnan(v)) return text("NaN");
  if (std::isinf(v)) return text(v > 0 ? "Infinity" : "-Infinity");
  Json j;
  j.scalar_ = shortForm(v);
  return j;
}

Json Json::text(std::string_view s) {
  Json j;
  j.scalar_ = jsonString(s);
  return j;
}

Json Json::printed(std::string json) {
  Json j;
  j.scalar_ = std::move(json);
  return j;
}

Json Json::array() {
  Json j;
  j.kind_ = Kind::array;
  return j;
}

Json Json::object() {
  Json j;
  j.kind_ = Kind::object;
  return j;
}

Json& Json::push(Json v) {
  items_.push_back(std::move(v));
  return *this;
}

// The linear search keeps keys unique: setting b, a, then b again leaves b first with its new
// value.
Json& Json::set(std::string_view key, Json v) {
  for (auto& [k, member] : members_) {
    if (k == key) {
      member = std::move(v);
      return *this;
    }
  }
  members_.emplace_back(std::string(key), std::move(v));
  return *this;
}

Json& Json::merge(Json more) {
  for (auto& [k, member] : more.members_) set(k, std::move(member));
  return *this;
}

// The pointer refers into members_, so adding a member later can invalidate it.
const Json* Json::find(std::string_view key) const {
  for (const auto& [k, member] : members_) {
    if (k == key) return &member;
  }
  return nullptr;
}

std::string Json::dump() const {
  std::string out;
  dumpTo(out);
  return out;
}

void Json::dumpTo(std::string& out) const {
  switch (kind_) {
    case Kind::scalar:
      out += scalar_;
      return;
    case Kind::array:
      out += '[';
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) out += ',';
        items_[i].dumpTo(out);
      }
      out += ']';
      return;
    case Kind::object:
      out += '{';
      for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) out += ',';
        out += jsonString(members_[i].first);
        out += ':';
        members_[i].second.dumpTo(out);
      }
      out += '}';
      return;
  }
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = bytes[i];
    if (c >= 0x80) {
      utf8proc_int32_t cp = 0;
      // Passing the remaining length keeps the decoder inside the text when a sequence is cut off
      // at its end.
      const utf8proc_ssize_t width =
          utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
      if (width <= 0) {
        out += "\\ufffd";
        // Skipping just one byte lets the next be judged afresh: e2 82 gives two replacements, and
        // a quote after 0xff is still escaped.
        ++i;
      } else {
        out.append(s.substr(i, static_cast<std::size_t>(width)));
        i += static_cast<std::size_t>(width);
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

}  // namespace base
