#include "internal/base/quote.h"

#include <string>

#include <gtest/gtest.h>
#include <utf8proc.h>

#include "testing/vectors.h"

namespace base {
namespace {

using testsupport::vectors::Row;
using testsupport::vectors::Table;

TEST(Quote, MatchesVectors) {
  for (const Row& row : Table::load("quote.tsv").rows()) {
    SCOPED_TRACE(row.where());
    EXPECT_EQ(quote(row.text("input")), row.text("output"));
  }
}

// The table of characters assigned after Unicode 13.0 covers utf8proc's
// character database up to Unicode 15.0. A newer utf8proc assigns characters
// the table does not know; extend the table when this fails.
TEST(Quote, CharacterDatabaseIsCoveredByTheUnicode13Table) {
  const std::string version = utf8proc_unicode_version();
  EXPECT_LE(version.substr(0, 4), "15.0") << "utf8proc " << version;
}

struct Case {
  std::string input;
  std::string want;
};

TEST(Quote, EscapeClasses) {
  const Case cases[] = {
      // C1 controls are valid UTF-8 but not printable.
      {"\xc2\x80", "\"\\u0080\""},
      {"\xc2\x9f", "\"\\u009f\""},
      // Ideographic space and the other non-ASCII spaces are escaped.
      {"\xe3\x80\x80", "\"\\u3000\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},
      // Noncharacters and an unassigned code point.
      {"\xef\xbf\xbe", "\"\\ufffe\""},
      {"\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},
      {"\xcd\xb8", "\"\\u0378\""},
      // Private use outside the BMP.
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
      // A truncated sequence followed by ASCII: one escape per byte, the ASCII kept.
      {"\xe2\x82z", "\"\\xe2\\x82z\""},
      {"\xf0\x9f\x98", "\"\\xf0\\x9f\\x98\""},
      // Overlong three-byte form of '/'.
      {"\xe0\x80\xaf", "\"\\xe0\\x80\\xaf\""},
      // An embedded NUL does not end the text.
      {std::string("a\0b", 3), "\"a\\x00b\""},
      // Greek, Cyrillic and a symbol stay as they are.
      {"\xce\xbc \xd0\x96 \xe2\x82\xac", "\"\xce\xbc \xd0\x96 \xe2\x82\xac\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quote(c.input), c.want);
  }
}

// Characters that Unicode 14.0 and 15.0 added are unassigned in 13.0 and
// escaped, whatever the newer database says about them.
TEST(Quote, CharactersAssignedAfterUnicode13AreEscaped) {
  const Case cases[] = {
      {"\xd8\x9d", "\"\\u061d\""},              // U+061D Arabic end of text mark (14.0)
      {"\xf0\x9f\xab\xa0", "\"\\U0001fae0\""},  // U+1FAE0 melting face (14.0)
      {"\xf0\x9f\xab\xa8", "\"\\U0001fae8\""},  // U+1FAE8 shaking face (15.0)
      {"\xf0\xb1\x8d\x90", "\"\\U00031350\""},  // U+31350 CJK extension H (15.0)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quote(c.input), c.want);
  }
  // Their neighbours that 13.0 already had stay printable.
  EXPECT_EQ(quote("\xf0\x9f\xab\x96"), "\"\xf0\x9f\xab\x96\"");  // U+1FAD6 teapot (13.0)
  EXPECT_TRUE(isPrintable(U'\u061B'));   // Arabic semicolon
  EXPECT_FALSE(isPrintable(U'\u061C'));  // Arabic letter mark, a format character
}

TEST(Quote, Printability) {
  EXPECT_TRUE(isPrintable(U' '));
  EXPECT_TRUE(isPrintable(U'~'));
  EXPECT_FALSE(isPrintable(U'\x7f'));
  EXPECT_FALSE(isPrintable(U'\t'));
  EXPECT_TRUE(isPrintable(U'\u0301'));  // combining acute accent
  EXPECT_TRUE(isPrintable(U'\uFFFD'));
  EXPECT_FALSE(isPrintable(U'\u00A0'));
  EXPECT_FALSE(isPrintable(char32_t{0xD800}));
  EXPECT_FALSE(isPrintable(char32_t{0x110000}));
}

}  // namespace
}  // namespace base
