#include "internal/config/scalar.h"

#include <gtest/gtest.h>

#include <cmath>

namespace config {
namespace {

TEST(ParseYAMLInt, Forms) {
  struct Case {
    std::string_view text;
    YAMLInt::Status status;
    bool negative;
    std::uint64_t magnitude;
  };
  using S = YAMLInt::Status;
  const Case cases[] = {
      {"0", S::ok, false, 0},
      {"-0", S::ok, false, 0},
      {"42", S::ok, false, 42},
      {"-42", S::ok, true, 42},
      {"+42", S::ok, false, 42},
      {"0x2A", S::ok, false, 42},
      {"-0x2a", S::ok, true, 42},
      {"0o52", S::ok, false, 42},
      {"052", S::ok, false, 42},
      {"0b101010", S::ok, false, 42},
      {"4_2", S::ok, false, 42},
      {"18446744073709551615", S::ok, false, 18446744073709551615ULL},
      {"18446744073709551616", S::overflow, false, 0},
      {"0x1_0000_0000_0000_0000", S::overflow, false, 0},
      {"", S::notInteger, false, 0},
      {"_1", S::notInteger, false, 0},
      {"0x", S::notInteger, false, 0},
      {"08", S::notInteger, false, 0},
      {"0b2", S::notInteger, false, 0},
      {"1.0", S::notInteger, false, 0},
      {"1e3", S::notInteger, false, 0},
      {"- 1", S::notInteger, false, 0},
      {"--1", S::notInteger, false, 0},
      {"0x-1", S::notInteger, false, 0},
      {" 1", S::notInteger, false, 0},
      {"1 ", S::notInteger, false, 0},
  };
  for (const Case& c : cases) {
    YAMLInt got = parseYAMLInt(c.text);
    EXPECT_EQ(got.status, c.status) << c.text;
    if (c.status == S::ok) {
      EXPECT_EQ(got.negative, c.negative) << c.text;
      EXPECT_EQ(got.magnitude, c.magnitude) << c.text;
    }
  }
}

TEST(ParseYAMLFloat, Forms) {
  const std::pair<std::string_view, double> accepted[] = {
      {"1", 1},       {"1.5", 1.5},   {"-1.5", -1.5}, {"+.5", 0.5},     {"1.", 1},
      {"1e3", 1000},  {"1.5E-1", 0.15}, {"08", 8},    {"1_000.5", 1000.5},
  };
  for (auto [text, value] : accepted) {
    auto got = parseYAMLFloat(text);
    ASSERT_TRUE(got) << text;
    EXPECT_DOUBLE_EQ(*got, value) << text;
  }
  for (std::string_view text : {".inf", "+.Inf", "-.INF"}) {
    auto got = parseYAMLFloat(text);
    ASSERT_TRUE(got && std::isinf(*got)) << text;
    EXPECT_EQ(*got < 0, text[0] == '-') << text;
  }
  for (std::string_view text : {".nan", ".NaN", ".NAN"}) {
    auto got = parseYAMLFloat(text);
    ASSERT_TRUE(got && std::isnan(*got)) << text;
  }
  for (std::string_view text : {"", ".", "e3", "1e", "1e+", "inf", "nan", "0x10", "1.5.5", "1e400", ".Nan", "1,5"}) {
    EXPECT_FALSE(parseYAMLFloat(text)) << text;
  }
}

}  // namespace
}  // namespace config
