// Errors as values. An Error is a shared, immutable handle to an error value;
// an empty handle means "no error". Context is added by wrapping (the text
// becomes "added: cause") and the cause stays recognisable through any number
// of wraps: sentinels by identity (errorIs), structured errors by type
// (errorAs). Two failures reported together are joined, primary first.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

class ErrorValue;

// [[nodiscard]]: an error returned and then dropped is a fault the compiler
// reports; a caller that has a reason to ignore one says so with
// ignoreError, the one named way to drop an error.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

  explicit operator bool() const { return value_ != nullptr; }
  // The error's text; empty for "no error".
  std::string text() const;
  const ErrorValue* value() const { return value_.get(); }

  // Identity: two handles are equal when they refer to the same value.
  friend bool operator==(const Error& a, const Error& b) { return a.value_ == b.value_; }

 private:
  std::shared_ptr<const ErrorValue> value_;
};

// Drops err on purpose: where nothing is left to report it to (a close on
// the way out, a destructor). Grep for it to find every dropped error.
inline void ignoreError(const Error& err) { static_cast<void>(err); }

// The polymorphic body of an error. Structured errors derive from it and add
// their own fields; errorAs finds them by type.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string text() const = 0;
  // The errors this one wraps (one for a wrap, several for a join).
  virtual std::vector<Error> causes() const { return {}; }
};

// A value or the error that prevented it. Like Error it cannot be dropped
// unread; otherwise it is std::expected, which it converts from and to.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}  // NOLINT(google-explicit-constructor)
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}  // NOLINT(google-explicit-constructor)
};

// A new, distinct error value with a fixed text. Sentinels are made once with
// it and compared by identity.
Error newError(std::string text);

// "added: cause", keeping cause recognisable. A wrap of no error is no error.
Error wrap(const Error& cause, std::string_view added);

// An error with a text of the caller's making that still wraps cause; for
// messages where the cause's text is not simply at the end.
Error wrapWithText(const Error& cause, std::string text);

// The two errors as one: texts separated by a line feed, primary first. An
// absent side is left out; joining two absent errors gives no error.
Error join(const Error& primary, const Error& secondary);

// Whether err or anything it wraps (through wraps and joins) is target.
bool errorIs(const Error& err, const Error& target);

// The first error of type T in err's tree (depth first, err itself first), or
// nullptr.
template <class T>
const T* errorAs(const Error& err) {
  if (!err) return nullptr;
  if (auto* found = dynamic_cast<const T*>(err.value())) return found;
  for (const Error& cause : err.value()->causes()) {
    if (auto* found = errorAs<T>(cause)) return found;
  }
  return nullptr;
}

// A structured error of type T built from args.
template <class T, class... Args>
Error makeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// The end-of-stream sentinel, text "EOF".
extern const Error ErrEOF;

}  // namespace base
