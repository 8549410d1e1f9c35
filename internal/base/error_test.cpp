/*
 * Pins how error handles behave: emptiness, identity, and the search through wraps and joins.
 * Identity and text are checked apart, because two errors may read the same and still be different
 * errors. In these tests a handle that converts to false means success.
 */
#include "internal/base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// A structured error with a field of its own, for errorAs to find by type.
struct CodeError final : ErrorValue {
  explicit CodeError(int c) : code(c) {}
  std::string text() const override { return "code " + std::to_string(code); }
  int code;
};

TEST(Error, EmptyHandleIsNoError) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.text(), "");
  EXPECT_FALSE(wrap(none, "context"));
}

TEST(Error, NewErrorsAreDistinctEvenWithEqualTexts) {
  Error a = newError("boom");
  Error b = newError("boom");
  EXPECT_EQ(a.text(), b.text());
  EXPECT_FALSE(errorIs(a, b));
  EXPECT_TRUE(errorIs(a, a));
}

TEST(Error, WrapAddsTextAndKeepsTheCauseRecognisable) {
  Error sentinel = newError("re300: no frame found");
  Error wrapped = wrap(wrap(sentinel, "read"), "awaiting PID 68");
  EXPECT_EQ(wrapped.text(), "awaiting PID 68: read: re300: no frame found");
  EXPECT_TRUE(errorIs(wrapped, sentinel));
  // The fresh error has the same text as the sentinel but is another value, so the match must
  // fail.
  EXPECT_FALSE(errorIs(wrapped, newError("re300: no frame found")));
}

TEST(Error, WrapWithTextKeepsTheCause) {
  Error cause = newError("short write");
  Error e = wrapWithText(cause, "write PID 67: wrote 5 of 16 bytes: short write");
  EXPECT_EQ(e.text(), "write PID 67: wrote 5 of 16 bytes: short write");
  EXPECT_TRUE(errorIs(e, cause));
}

TEST(Error, ErrorAsFindsStructuredErrorsThroughWrapsAndJoins) {
  Error structured = makeError<CodeError>(7);
  // The wanted error sits in the secondary branch, one wrap down, so the search must get past the
  // primary and then descend.
  Error e = join(newError("first"), wrap(structured, "second"));
  const CodeError* found = errorAs<CodeError>(e);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code, 7);
  EXPECT_EQ(errorAs<CodeError>(newError("plain")), nullptr);
  EXPECT_EQ(errorAs<CodeError>(Error()), nullptr);
}

TEST(Error, JoinPutsPrimaryFirstOnSeparateLines) {
  Error primary = newError("relay did not switch");
  Error secondary = newError("restore failed");
  Error joined = join(primary, secondary);
  EXPECT_EQ(joined.text(), "relay did not switch\nrestore failed");
  EXPECT_TRUE(errorIs(joined, primary));
  EXPECT_TRUE(errorIs(joined, secondary));
  // Equality compares handles: join must hand back the very error it was given, not a new one with
  // the same text.
  EXPECT_EQ(join(Error(), secondary), secondary);
  EXPECT_EQ(join(primary, Error()), primary);
  EXPECT_FALSE(join(Error(), Error()));
}

}  // namespace
}  // namespace base
