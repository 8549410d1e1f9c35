/*
 * Builds the concrete error values behind the Error handle and walks their trees. Wraps and joins
 * hold handles to their causes, so a cause lives as long as something refers to it, and errorIs
 * finds a sentinel by descending through causes().
 */
#include "internal/base/error.h"

namespace base {
namespace {

class TextError final : public ErrorValue {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string text() const override { return text_; }

 private:
  std::string text_;
};

class WrapError final : public ErrorValue {
 public:
  WrapError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  // The text was composed in full at construction, so cause_ serves the search alone.
  std::string text() const override { return text_; }
  std::vector<Error> causes() const override { return {cause_}; }

 private:
  std::string text_;
  Error cause_;
};

class JoinError final : public ErrorValue {
 public:
  JoinError(Error primary, Error secondary)
      : primary_(std::move(primary)), secondary_(std::move(secondary)) {}
  std::string text() const override { return primary_.text() + "\n" + secondary_.text(); }
  std::vector<Error> causes() const override { return {primary_, secondary_}; }

 private:
  Error primary_;
  Error secondary_;
};

}  // namespace

const Error ErrEOF = newError("EOF");

std::string Error::text() const { return value_ ? value_->text() : std::string(); }

Error newError(std::string text) { return makeError<TextError>(std::move(text)); }

Error wrap(const Error& cause, std::string_view added) {
  // Without this an empty handle would turn into a real error, and callers could not wrap a result
  // unconditionally.
  if (!cause) return Error();
  std::string text(added);
  text += ": ";
  text += cause.text();
  return makeError<WrapError>(std::move(text), cause);
}

Error wrapWithText(const Error& cause, std::string text) {
  // Unlike wrap, an absent cause still gives an error here.
  if (!cause) return newError(std::move(text));
  return makeError<WrapError>(std::move(text), cause);
}

Error join(const Error& primary, const Error& secondary) {
  if (!primary) return secondary;
  if (!secondary) return primary;
  return makeError<JoinError>(primary, secondary);
}

bool errorIs(const Error& err, const Error& target) {
  // An empty handle equals only another empty one; the early return also keeps value() below from
  // being null.
  if (!err || !target) return err == target;
  if (err == target) return true;
  for (const Error& cause : err.value()->causes()) {
    if (errorIs(cause, target)) return true;
  }
  return false;
}

}  // namespace base
