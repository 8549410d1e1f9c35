/*
 * Pins the conversion between nanosecond counts and duration text in both directions, down to the
 * wording of errors. One vector table serves formatting and parsing, its rows chosen by their op
 * column; the other tests bring their own literals for the round trip, overflow and quoting.
 */
#include "internal/base/duration.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "testing/vectors.h"

namespace base {
namespace {

using testsupport::vectors::Row;
using testsupport::vectors::Table;

TEST(Duration, FormatMatchesVectors) {
  for (const Row& row : Table::load("durations.tsv").where("op", "format")) {
    SCOPED_TRACE(row.where());
    ASSERT_EQ(row.raw("status"), "ok");
    EXPECT_EQ(formatDuration(Duration{row.integer("input")}), row.text("output"));
  }
}

TEST(Duration, ParseMatchesVectors) {
  for (const Row& row : Table::load("durations.tsv").where("op", "parse")) {
    SCOPED_TRACE(row.where());
    Result<Duration> got = parseDuration(row.text("input"));
    // The output column holds the count for an ok row and the exact error text otherwise.
    if (row.raw("status") == "ok") {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(got->count(), row.integer("output"));
    } else {
      ASSERT_FALSE(got.has_value()) << got->count();
      EXPECT_EQ(got.error().text(), row.text("output"));
    }
  }
}

TEST(Duration, FormatThenParseGivesTheSameCount) {
  // The minimum has the magnitude 2^63, one more than the maximum, so it comes back only if the
  // parser admits that magnitude under a minus.
  for (std::int64_t n : {std::int64_t{1}, std::int64_t{999}, std::int64_t{1500},
                         std::int64_t{999999999}, std::int64_t{1000000001},
                         std::int64_t{90000000000}, std::int64_t{-3723000000004},
                         std::numeric_limits<std::int64_t>::max(),
                         std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(n);
    Result<Duration> back = parseDuration(formatDuration(Duration{n}));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(back->count(), n);
  }
}

// Two groups whose magnitudes are each 2^63 would wrap an unsigned 64-bit sum
// to zero; the total must be refused instead.
TEST(Duration, ParseRefusesASumThatOverflows) {
  // 2562047h is 9223369200000000000 ns, which fits by itself; twice that does not.
  for (const char* text : {"-9223372036854775808ns9223372036854775808ns",
                           "-2562047h2562047h", "9223372036854775807ns1ns",
                           "-9223372036854775808ns1ns"}) {
    SCOPED_TRACE(text);
    Result<Duration> got = parseDuration(text);
    ASSERT_FALSE(got.has_value()) << got->count();
    EXPECT_EQ(got.error().text(), std::string("time: invalid duration \"") + text + "\"");
  }
}

TEST(Duration, ErrorTextEscapesQuotesBackslashesAndControls) {
  // Everything after the digit is taken as the unit. In the message 0x7f stays a raw byte while
  // 0x01 becomes the four characters \x01.
  Result<Duration> got = parseDuration("1\"\\\x7f\x01");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(),
            "time: unknown unit \"\\\"\\\\\x7f\\x01\" in duration \"1\\\"\\\\\x7f\\x01\"");
}

}  // namespace
}  // namespace base
