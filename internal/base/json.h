// JSON output with a fixed member order, the one writer of every JSON line
// and document the programs print or record: a value is built as the program
// means to print it (objects keep their members in the order they were set)
// and printed on one line. Texts are escaped for JSON and kept valid UTF-8;
// floats print in their short form, NaN and infinities as the strings
// "NaN", "Infinity" and "-Infinity", as protobuf's JSON printer writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

class Json {
 public:
  Json() = default;  // null

  static Json boolean(bool b);
  static Json integer(std::int64_t n);
  static Json natural(std::uint64_t n);
  // A 32-bit float through its short form, so 0.1f prints as 0.1.
  static Json real(float v);
  static Json text(std::string_view s);
  static Json array();
  static Json object();
  // JSON text another JSON printer produced (protobuf's, for a message),
  // taken as it is: the caller vouches that it is one valid JSON value.
  static Json printed(std::string json);

  // Appends to an array.
  Json& push(Json v);
  // Sets an object's member: a new key goes last, a known one keeps its place.
  Json& set(std::string_view key, Json v);
  // Sets each member of the object more in its order, as set() does.
  Json& merge(Json more);
  // The member's value, or nullptr (objects only).
  const Json* find(std::string_view key) const;

  // The value as one line of JSON.
  std::string dump() const;

 private:
  enum class Kind { scalar, array, object };
  void dumpTo(std::string& out) const;

  Kind kind_ = Kind::scalar;
  std::string scalar_ = "null";  // the printed form of a scalar
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
};

// s as a JSON string literal: quotes; backslash escapes for the quote, the
// backslash, \n, \r and \t, \u00XX for the other controls; U+FFFD (as
// \ufffd) for each byte that is not part of valid UTF-8.
std::string jsonString(std::string_view s);

}  // namespace base
