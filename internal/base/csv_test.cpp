#include "internal/base/csv.h"

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/vectors.h"

namespace base {
namespace {

using testsupport::vectors::Row;
using testsupport::vectors::Table;

TEST(Csv, RecordsMatchVectors) {
  for (const Row& row : Table::load("csv.tsv").rows()) {
    SCOPED_TRACE(row.where());
    const std::vector<std::string> fields =
        row.list("fields", static_cast<std::size_t>(row.integer("nfields")));
    std::ostringstream out;
    CsvWriter writer(out);
    ASSERT_FALSE(writer.write(fields));
    ASSERT_FALSE(writer.flush());
    EXPECT_EQ(out.str(), row.text("output"));
  }
}

TEST(Csv, WhiteSpaceAtTheStartOfAField) {
  struct Case {
    std::string field;
    bool quoted;
  };
  const Case cases[] = {
      {"\v1", true},
      {"\f1", true},
      {"\xc2\x85x", true},      // U+0085 next line
      {"\xc2\xa0x", true},      // U+00A0 no-break space
      {"\xe1\x9a\x80x", true},  // U+1680 ogham space mark
      {"\xe2\x80\x80x", true},  // U+2000 en quad
      {"\xe2\x80\x8ax", true},  // U+200A hair space
      {"\xe2\x80\xa8x", true},  // U+2028 line separator
      {"\xe2\x80\xa9x", true},  // U+2029 paragraph separator
      {"\xe2\x80\xafx", true},  // U+202F narrow no-break space
      {"\xe2\x81\x9fx", true},  // U+205F medium mathematical space
      {"\xe3\x80\x80x", true},  // U+3000 ideographic space
      {"\xe2\x80\x8bx", false},  // U+200B zero width space is not white space
      {"\xef\xbb\xbfx", false},  // U+FEFF byte order mark is not white space
      {"\xe1\xa0\x8ex", false},  // U+180E Mongolian vowel separator (no longer a space)
      {"\xa0x", false},          // a lone byte 0xA0 is not valid UTF-8
      {"\xc2", false},           // a truncated sequence
      {"x\xe3\x80\x80", false},  // white space after the start
      {"\\.x", false},
      {".\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.field));
    EXPECT_EQ(csvFieldNeedsQuotes(c.field), c.quoted);
  }
}

TEST(Csv, NothingReachesTheStreamBeforeFlush) {
  std::ostringstream out;
  CsvWriter writer(out);
  ASSERT_FALSE(writer.write({"requested_percent", "elapsed_seconds"}));
  ASSERT_FALSE(writer.write({"5", "4.012"}));
  EXPECT_EQ(out.str(), "");
  ASSERT_FALSE(writer.flush());
  EXPECT_EQ(out.str(), "requested_percent,elapsed_seconds\n5,4.012\n");
  ASSERT_FALSE(writer.write({"10", "8.100"}));
  ASSERT_FALSE(writer.flush());
  EXPECT_EQ(out.str(), "requested_percent,elapsed_seconds\n5,4.012\n10,8.100\n");
}

TEST(Csv, AFullBufferGoesToTheStreamWithoutLosingBytes) {
  std::ostringstream out;
  CsvWriter writer(out);
  const std::string field(1000, 'a');
  std::string want;
  for (int i = 0; i < 9; ++i) {
    ASSERT_FALSE(writer.write({field, "\"q\""}));
    want += field + ",\"\"\"q\"\"\"\n";
  }
  // More than the buffer holds has gone to the stream, the rest waits.
  EXPECT_GE(out.str().size(), CsvWriter::bufferSize);
  EXPECT_LT(out.str().size(), want.size());
  EXPECT_EQ(out.str(), want.substr(0, out.str().size()));
  ASSERT_FALSE(writer.flush());
  EXPECT_EQ(out.str(), want);
}

// A stream buffer that refuses every byte, like a closed pipe.
class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(Csv, AStreamFailureIsReportedAndKept) {
  RefusingBuffer refusing;
  std::ostream out(&refusing);
  CsvWriter writer(out);
  EXPECT_FALSE(writer.write({"a", "b"}));  // still buffered
  Error err = writer.flush();
  ASSERT_TRUE(err);
  EXPECT_EQ(writer.error(), err);
  EXPECT_EQ(writer.write({"c"}), err);
  EXPECT_EQ(writer.flush(), err);
}

TEST(Csv, AStreamThatFailedBeforeIsReported) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  CsvWriter writer(out);
  ASSERT_FALSE(writer.write({"a"}));
  EXPECT_TRUE(writer.flush());
}

}  // namespace
}  // namespace base
