/*
 * Checks the decoders on literal cells first, then the loader and the row lookups on the real
 * tables. The later tests need the vectors directory set at build time, since they go through
 * Table::load.
 */
#include "testing/vectors.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace testsupport::vectors {
namespace {

TEST(Vectors, DecodeCellEscapes) {
  EXPECT_EQ(decodeCell(""), "");
  EXPECT_EQ(decodeCell("a b"), "a b");
  EXPECT_EQ(decodeCell("\\\\"), "\\");
  // The explicit length keeps the leading zero byte, which would otherwise end the expected string
  // at once.
  EXPECT_EQ(decodeCell("\\x00\\x0a\\xff"), std::string("\x00\x0a\xff", 3));
  // An escape written by the quoting itself: quote, backslash, x, f, f, quote.
  EXPECT_EQ(decodeCell("\"\\\\xff\""), "\"\\xff\"");
  EXPECT_EQ(decodeCell("\"\\xc3\\xa9\""), "\"\xc3\xa9\"");
}

// In order: nothing after the backslash, one digit short, digits that are not hexadecimal, and an
// unknown escape letter.
TEST(Vectors, DecodeCellRefusesBadEscapes) {
  EXPECT_THROW(decodeCell("\\"), std::runtime_error);
  EXPECT_THROW(decodeCell("\\x4"), std::runtime_error);
  EXPECT_THROW(decodeCell("\\xZZ"), std::runtime_error);
  EXPECT_THROW(decodeCell("\\n"), std::runtime_error);
}

TEST(Vectors, DecodeListSplitsOnSpacesThenDecodes) {
  using List = std::vector<std::string>;
  EXPECT_EQ(decodeList(""), List{});
  EXPECT_EQ(decodeList("", 0), List{});
  EXPECT_EQ(decodeList("", 1), List{""});
  EXPECT_EQ(decodeList("a\\x20b c"), (List{"a b", "c"}));
  // Two spaces in a row enclose an empty item, which is why the count is 3.
  EXPECT_EQ(decodeList("25  x", 3), (List{"25", "", "x"}));
  EXPECT_EQ(decodeList(" ", 2), (List{"", ""}));
  EXPECT_THROW(decodeList("a b", 3), std::runtime_error);
}

TEST(Vectors, LoadsEveryTableOfTheDirectory) {
  for (const char* name : {"csv.tsv", "durations.tsv", "flags.tsv", "floats.tsv", "quote.tsv",
                           "timestamps.tsv"}) {
    SCOPED_TRACE(name);
    Table table = Table::load(name);
    EXPECT_FALSE(table.rows().empty());
    for (const Row& row : table.rows()) {
      // Puts the file, line number and raw text of the row into any failure below.
      SCOPED_TRACE(row.where());
      // Only checks that each cell's escapes decode; the values are not compared.
      for (const std::string& column : table.columns()) EXPECT_NO_THROW(row.text(column));
    }
  }
  EXPECT_THROW(Table::load("no-such-table.tsv"), std::runtime_error);
}

TEST(Vectors, RowsByColumn) {
  Table floats = Table::load("floats.tsv");
  std::vector<Row> zeros = floats.where("bits", "00000000");
  ASSERT_FALSE(zeros.empty());
  EXPECT_EQ(zeros.front().hex("bits"), 0u);
  EXPECT_EQ(zeros.front().line(), 2u);
  EXPECT_THROW(zeros.front().raw("no_such_column"), std::runtime_error);
  EXPECT_THROW(floats.where("form", "no-such-form"), std::runtime_error);
}

}  // namespace
}  // namespace testsupport::vectors
