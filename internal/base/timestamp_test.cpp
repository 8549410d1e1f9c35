#include "internal/base/timestamp.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/vectors.h"

namespace base {
namespace {

using testsupport::vectors::Row;
using testsupport::vectors::Table;

TEST(Timestamp, MatchesVectors) {
  for (const Row& row : Table::load("timestamps.tsv").rows()) {
    SCOPED_TRACE(row.where());
    const auto seconds = row.integer("unix_sec");
    const auto nanos = static_cast<std::int32_t>(row.integer("nsec"));
    const auto offset = static_cast<std::int32_t>(row.integer("offset_sec"));
    EXPECT_EQ(formatTimestamp(seconds, nanos, offset), row.text("output"));
    // The same instant as a time point gives the same text.
    const WallTime t{std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)};
    EXPECT_EQ(formatTimestamp(t, offset), row.text("output"));
  }
}

struct Case {
  std::int64_t seconds;
  std::int32_t nanos;
  std::int32_t offset;
  const char* want;
};

TEST(Timestamp, YearsOutsideFourDigitsAndOddOffsets) {
  const Case cases[] = {
      {253402300799, 999999999, 0, "9999-12-31T23:59:59.999999999Z"},
      {253402300800, 0, 0, "10000-01-01T00:00:00Z"},
      {253402300800, 0, -3600, "9999-12-31T23:00:00-01:00"},
      {-62135596800, 0, 0, "0001-01-01T00:00:00Z"},
      {-62167219201, 0, 0, "-0001-12-31T23:59:59Z"},
      // Less than a minute off UTC: not "Z", and the seconds are dropped.
      {0, 0, 30, "1970-01-01T00:00:30+00:00"},
      {0, 0, -30, "1969-12-31T23:59:30+00:00"},
      {0, 0, -20730, "1969-12-31T18:14:30-05:45"},
      // The largest offsets a zone can have.
      {0, 0, 86399, "1970-01-01T23:59:59+23:59"},
      {0, 0, -86399, "1969-12-31T00:00:01-23:59"},
      {0, 10, 0, "1970-01-01T00:00:00.00000001Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(formatTimestamp(c.seconds, c.nanos, c.offset), c.want);
  }
}

TEST(Timestamp, TimePointsBeforeTheEpochKeepAPositiveFraction) {
  const WallTime t{std::chrono::nanoseconds(-1)};
  EXPECT_EQ(formatTimestamp(t, 0), "1969-12-31T23:59:59.999999999Z");
  const WallTime earliest{std::chrono::nanoseconds::min()};
  EXPECT_EQ(formatTimestamp(earliest, 0), "1677-09-21T00:12:43.145224192Z");
}

// Sets TZ for one test and puts the earlier value back.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalZone, UsesTheZoneOffsetOfTheInstant) {
  // Central European time with its summer time rule, written as a POSIX TZ
  // string so that no zone database is needed.
  use("CET-1CEST,M3.5.0,M10.5.0/3");
  const WallTime winter{std::chrono::seconds(1700000000) + std::chrono::nanoseconds(120000000)};
  EXPECT_EQ(formatLocalTimestamp(winter), "2023-11-14T23:13:20.12+01:00");
  const WallTime summer{std::chrono::seconds(1690000000)};
  EXPECT_EQ(formatLocalTimestamp(summer), "2023-07-22T06:26:40+02:00");
}

TEST_F(LocalZone, UtcPrintsZ) {
  use("UTC0");
  EXPECT_EQ(formatLocalTimestamp(WallTime{std::chrono::seconds(1700000000)}),
            "2023-11-14T22:13:20Z");
}

TEST_F(LocalZone, NegativeQuarterHourZone) {
  use("<-0330>3:30");
  EXPECT_EQ(localOffsetSeconds(0), -12600);
  EXPECT_EQ(formatLocalTimestamp(WallTime{std::chrono::nanoseconds(-1)}),
            "1969-12-31T20:29:59.999999999-03:30");
}

TEST_F(LocalZone, MillisecondFormHasOneWidth) {
  // Whatever the fraction and the zone, the same width: three fraction
  // digits (truncated) and a numeric offset, UTC's included.
  struct Case {
    const char* zone;
    WallTime t;
    const char* want;
  };
  const std::chrono::seconds base(1700000000);
  for (const Case& c : {
           Case{"UTC0", WallTime{base}, "2023-11-14T22:13:20.000+00:00"},
           Case{"UTC0", WallTime{base + std::chrono::nanoseconds(120000000)}, "2023-11-14T22:13:20.120+00:00"},
           Case{"UTC0", WallTime{base + std::chrono::nanoseconds(999999999)}, "2023-11-14T22:13:20.999+00:00"},
           Case{"UTC0", WallTime{base + std::chrono::nanoseconds(5)}, "2023-11-14T22:13:20.000+00:00"},
           Case{"CET-1CEST,M3.5.0,M10.5.0/3", WallTime{base + std::chrono::nanoseconds(7000000)},
                "2023-11-14T23:13:20.007+01:00"},
           Case{"<-0330>3:30", WallTime{std::chrono::nanoseconds(-1)}, "1969-12-31T20:29:59.999-03:30"},
       }) {
    use(c.zone);
    EXPECT_EQ(formatLocalTimestampMillis(c.t), c.want) << c.zone;
  }
}

}  // namespace
}  // namespace base
