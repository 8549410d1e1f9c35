#include "internal/config/text.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"   ", ""},
      {"a", "a"},
      {" \t\n\v\f\ra b\r\n", "a b"},
      {"\xC2\x85x\xC2\xA0", "x"},                      // U+0085, U+00A0
      {"\xE3\x80\x80x\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+3000, U+2028, U+2029
      {"\xE1\x9A\x80x\xE2\x80\xAF", "x"},              // U+1680, U+202F
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},  // U+200B and U+FEFF are not white space
      {" \xFF ", "\xFF"},                             // an invalid byte stays
  };
  for (auto [in, want] : cases) EXPECT_EQ(trimSpace(in), want) << in;
  EXPECT_TRUE(isBlank("\xE2\x80\x80 \t"));  // U+2000
  EXPECT_FALSE(isBlank("\xE2\x80\x8B"));
  EXPECT_TRUE(hasSurroundingSpace("a\xC2\xA0"));
  EXPECT_FALSE(hasSurroundingSpace("a b"));
}

TEST(ToLower, MapsEveryCodePoint) {
  EXPECT_EQ(toLower("NGINX"), "nginx");
  EXPECT_EQ(toLower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(toLower("\xCE\xA3"), "\xCF\x83");                    // Σ
  EXPECT_EQ(toLower("/dev/ttyUSB0"), "/dev/ttyusb0");
  EXPECT_EQ(toLower("a\xFF"), "a\xEF\xBF\xBD");  // invalid byte becomes U+FFFD
}

TEST(EqualFold, IgnoresLetterCase) {
  EXPECT_TRUE(equalFold("auto", "AUTO"));
  EXPECT_TRUE(equalFold("Auto", "auto"));
  EXPECT_TRUE(equalFold("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"));
  EXPECT_FALSE(equalFold("auto", "aut"));
  EXPECT_FALSE(equalFold("auto ", "auto"));
  EXPECT_FALSE(equalFold("", "auto"));
}

}  // namespace
}  // namespace config
