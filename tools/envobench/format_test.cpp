// The value texts of the command output, and printStatus over an in-memory
// client: the line it prints from a status record, and that a failed read
// prints nothing.
#include "tools/envobench/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "internal/re300/client.h"

namespace envobench {
namespace {

using re300::Reading;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// The second reading is marked invalid and must still give its text, which is what sets
// readingValue apart from readingAt.
TEST(ReadingValue, ShortFormOfTheIndexedValueWhateverItsValidity) {
  const std::vector<Reading> values = {{23.5f, true}, {1e6f, false}, {0.1f, true}, {-0.0f, true}};
  struct Case {
    std::int64_t index;
    std::string want;
  };
  // Index 4 is the first one past the four readings, and the smallest int64 checks that a negative
  // index is turned away before any conversion could make it look usable.
  for (const Case& c : std::vector<Case>{
           {0, "23.5"}, {1, "1e+06"}, {2, "0.1"}, {3, "-0"}, {-1, ""}, {4, ""}, {99, ""},
           {std::numeric_limits<std::int64_t>::min(), ""}}) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(readingValue(values, c.index), c.want);
  }
  // Empty braces become an empty span, so even index 0 must return before an element is touched.
  EXPECT_EQ(readingValue({}, 0), "");
}

TEST(Slices, ShortFormsJoinedByABarAndEmptyForNoElements) {
  struct Case {
    std::vector<float> values;
    std::string want;
  };
  // The inner braces list elements, so {12} is one value of 12 and not twelve values. The single
  // element shows that no bar is added at either end, and the last row shows that NaN, the
  // infinities and negative zero keep their own spellings inside a list.
  for (const Case& c : std::vector<Case>{
           {{}, ""},
           {{12}, "12"},
           {{0.5f, 12}, "0.5|12"},
           {{1500, 1480, 0.00001f}, "1500|1480|1e-05"},
           {{nan, inf, -inf, -0.0f}, "NaN|+Inf|-Inf|-0"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(floatSlice(c.values), c.want);
    std::vector<Reading> readings;
    // Validity alternates, starting with valid: of 1500, 1480 and 0.00001 the middle one is
    // invalid, yet the expected text still holds all three.
    for (std::size_t i = 0; i < c.values.size(); ++i) readings.push_back({c.values[i], i % 2 == 0});
    EXPECT_EQ(readingSlice(readings), c.want) << "readingSlice ignores Valid";
  }
}

// Index 3 is in range but invalid and gives the same empty text as indexes 6 and 100, which are
// past the end, so a caller cannot tell the two apart.
TEST(ReadingAt, WholeFormOfValidReadingsOnly) {
  const std::vector<Reading> values = {{99.6f, true}, {2.5f, true}, {3.5f, true},
                                       {1500, false}, {1e6f, true}, {-0.2f, true}};
  struct Case {
    std::size_t index;
    std::string want;
  };
  // Halves go to the even neighbour: 2.5 gives 2 while 3.5 gives 4. A small negative value keeps
  // its sign when rounded, so -0.2 gives -0, and 1e6 is written out in full where the short form
  // would use an exponent.
  for (const Case& c : std::vector<Case>{
           {0, "100"}, {1, "2"}, {2, "4"}, {3, ""}, {4, "1000000"}, {5, "-0"}, {6, ""}, {100, ""}}) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(readingAt(values, c.index), c.want);
  }
}

TEST(FloatAt, FourDecimalFormOrEmptyOutOfRange) {
  const std::vector<float> values = {50, 0.00035f, nan, -0.00001f};
  struct Case {
    std::size_t index;
    std::string want;
  };
  // The float nearest to 0.00035 lies slightly below it, so four decimals give 0.0003 and not
  // 0.0004. NaN is in range and gets its own text; only a missing element gives the empty one.
  for (const Case& c : std::vector<Case>{{0, "50.0000"}, {1, "0.0003"}, {2, "NaN"}, {3, "-0.0000"}, {4, ""}}) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(floatAt(values, c.index), c.want);
  }
  EXPECT_EQ(floatAt({}, 0), "");
}

TEST(RelayValue, ZeroIsOpenAnythingElseClosedMissingUnavailable) {
  struct Case {
    std::vector<float> drive;
    std::size_t index;
    std::string want;
  };
  // A list of one drive with index 1 is the boundary case: it must read as unavailable, not as
  // open. Negative and very small drives count as closed because there is no threshold, only the
  // comparison with 0.
  for (const Case& c : std::vector<Case>{
           {{}, 0, "unavailable"},
           {{}, 1, "unavailable"},
           {{1}, 1, "unavailable"},
           {{1}, 0, "closed"},
           {{0, 1}, 0, "open"},
           {{0, 1}, 1, "closed"},
           {{-0.0f, 0}, 0, "open"},
           {{nan}, 0, "closed"},
           {{-1}, 0, "closed"},
           {{0.0001f}, 0, "closed"},
       }) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " of " << c.drive.size());
    EXPECT_EQ(relayValue(c.drive, c.index), c.want);
  }
}

TEST(ReadingValues, EveryValueInOrderWhateverItsValidity) {
  const std::vector<Reading> readings = {{1500, true}, {1480, false}, {nan, false}};
  const std::vector<float> got = readingValues(readings);
  // Stops the test on a wrong length, since the lines below index three elements.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], 1500);
  EXPECT_EQ(got[1], 1480);
  // NaN never equals itself, so an equality check would fail here even for a correct copy.
  EXPECT_TRUE(std::isnan(got[2]));
  EXPECT_TRUE(readingValues({}).empty());
}

// A client without a card: Status hands out the prepared answer whatever the context, and the
// other calls return default values just so that the class can be instantiated. printStatus calls
// nothing but Status, so a test steers it entirely through answer.
class FixedClient final : public re300::Client {
 public:
  // Holds either a record or an error; each test sets it before calling printStatus.
  base::Result<re300::Status> answer;

  base::Error Close() override { return base::Error(); }
  base::Result<re300::PowerSupply> PowerSupply(const base::Context&) override { return re300::PowerSupply{}; }
  base::Result<re300::Status> Status(const base::Context&) override { return answer; }
  base::Result<re300::SystemInfo> SystemInfo(const base::Context&) override { return re300::SystemInfo{}; }
  base::Result<re300::UserParameters> UserParameters(const base::Context&) override {
    return re300::UserParameters{};
  }
};

TEST(PrintStatus, OneLineFromTheRelayDrivesAndFanLists) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> relays;
    std::vector<re300::Reading> rpm;
    std::vector<float> pwm;
    std::string want;
  };
  // The relay rows pin which drive belongs to which word. With drives {0, 1} the heater takes
  // element 0 and is open, and the power relay takes element 1 and is closed. With {1} alone the
  // heater is closed and the power relay unavailable. The last row also shows that invalid fan
  // readings are printed with their values, as 0 and NaN, and not left out.
  for (const Case& c : std::vector<Case>{
           {{0, 1}, {{1500, true}, {1480, true}}, {35, 35},
            "status: relay_power=closed relay_heater=open fan_rpm=[1500 1480] fan_pwm=[35 35]\n"},
           {{}, {}, {}, "status: relay_power=unavailable relay_heater=unavailable fan_rpm=[] fan_pwm=[]\n"},
           {{1}, {{1e6f, false}}, {99.5f},
            "status: relay_power=unavailable relay_heater=closed fan_rpm=[1e+06] fan_pwm=[99.5]\n"},
           {{nan, -0.0f}, {{0, false}, {nan, false}}, {0.25f, 0},
            "status: relay_power=open relay_heater=closed fan_rpm=[0 NaN] fan_pwm=[0.25 0]\n"},
       }) {
    SCOPED_TRACE(c.want);
    FixedClient client;
    re300::Status s;
    s.RelayDrive = c.relays;
    s.FanSpeed = c.rpm;
    s.FanPWM = c.pwm;
    client.answer = s;
    std::ostringstream out;
    // An error converts to true when it holds a failure, so false here means that the read
    // succeeded.
    EXPECT_FALSE(printStatus(base::Context::background(), client, out));
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(PrintStatus, AFailedReadComesBackUnchangedAndPrintsNothing) {
  FixedClient client;
  const base::Error cause = base::newError("awaiting PID 68: context deadline exceeded");
  client.answer = std::unexpected(cause);
  std::ostringstream out;
  // printStatus adds no words of its own to the error, so a command reports the cause exactly as
  // the client gave it.
  EXPECT_EQ(printStatus(base::Context::background(), client, out), cause);
  // The read comes before the first write, so a failure cannot leave part of a line behind.
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace envobench
