/*
 * Checks editDistance against hand-worked pairs, measured in both directions, and then which
 * candidates closest keeps, in what order and under what limit.
 */
#include "tools/re300-diag/closest.h"

#include <gtest/gtest.h>

namespace re300diag {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutions) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t want;
  };
  for (const Case& c : {Case{"", "", 0}, Case{"abc", "", 3}, Case{"", "ab", 2}, Case{"kitten", "sitting", 3},
                        Case{"GetHumidity", "GetHummidy", 3}, Case{"ch", "CH", 0}, Case{"flaw", "lawn", 2}}) {
    EXPECT_EQ(editDistance(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.want) << "symmetric: " << c.a << " / " << c.b;
  }
}

TEST(Closest, NearestFirstTiesInGivenOrder) {
  const std::vector<std::string> names = {"GetSpeedRequest", "GetTemperatureRequest", "GetHumidityRequest",
                                          "GetDateTimeRequest"};
  EXPECT_EQ(closest("GetTemperatureRequst", names, 1), std::vector<std::string>{"GetTemperatureRequest"});
  // The 18 letters allow 18 / 4 = 4 edits, so a limit of two still yields one name.
  EXPECT_EQ(closest("gethumidityrequest", names, 2), (std::vector<std::string>{"GetHumidityRequest"}))
      << "GetSpeedRequest is too far to be meant";
  // The 14 letters allow 3 edits and the wanted name is 7 insertions away, so it is kept for
  // holding the letters in order.
  EXPECT_EQ(closest("GetTempRequest", names, 1), std::vector<std::string>{"GetTemperatureRequest"})
      << "an abbreviation beats a shorter distance";
  EXPECT_TRUE(closest("x", names, 10).empty()) << "nothing near";
  EXPECT_TRUE(closest("1e3", names, 10).empty());
  EXPECT_TRUE(closest("tmp", names, 10).empty()) << "too short to be an abbreviation";
  // Seven letters allow 2 edits and 8 are needed, so this match too comes from letter order.
  EXPECT_EQ(closest("GetSped", names, 10), std::vector<std::string>{"GetSpeedRequest"});
  EXPECT_TRUE(closest("x", {}, 3).empty());
}

}  // namespace
}  // namespace re300diag
