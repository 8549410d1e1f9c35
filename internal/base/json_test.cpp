// The JSON writer: how texts are escaped (the table every program's JSON
// output rests on) and how values print.
#include "internal/base/json.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

// The input is a std::string so that it can carry NUL bytes; what labels a failing row.
struct EscapeCase {
  const char* what;
  std::string input;
  std::string literal;
};

TEST(JsonString, EscapeTable) {
  // The controls row passes its length, 5, because a plain C string would end at the leading NUL.
  // Malformed rows expect one replacement per byte, not per sequence: ed a0 80 gives three and f4
  // 90 80 80 gives four.
  const EscapeCase cases[] = {
      {"plain ASCII", "abc 123", R"("abc 123")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"line feed, return, tab", "\n\r\t", R"("\n\r\t")"},
      {"other controls", std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"DEL is not a control to JSON", "\x7f", "\"\x7f\""},
      {"slash stays", "a/b", R"("a/b")"},
      {"two- three- and four-byte UTF-8", "é€😀", "\"é€😀\""},
      {"U+2028 stays", "\u2028", "\"\u2028\""},
      {"lone continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"byte 0xff", "\xff", R"("\ufffd")"},
      {"truncated sequence at the end", "a\xc3", R"("a\ufffd")"},
      {"truncated three-byte sequence", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"overlong encoding of '/'", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"UTF-16 surrogate encoded", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"invalid byte then a quote", "\xff\"", R"("\ufffd\"")"},
  };
  for (const EscapeCase& c : cases) {
    // EXPECT_EQ carries on after a mismatch, so one run reports every failing row.
    EXPECT_EQ(jsonString(c.input), c.literal) << c.what;
  }
}

TEST(Json, PrintsValuesInTheOrderSet) {
  Json o = Json::object();
  // The second b must overwrite the first in place. The value of a is the largest 64-bit unsigned
  // integer, which a signed or double path could not print exactly.
  o.set("b", Json::integer(-3)).set("a", Json::natural(18446744073709551615u)).set("b", Json::boolean(true));
  // A default Json stands for null, and the text's newline must come out escaped inside the nested
  // array.
  o.set("list", Json::array().push(Json()).push(Json::text("x\n")).push(Json::real(0.1f)));
  o.set("nan", Json::real(std::nanf(""))).set("inf", Json::real(-std::numeric_limits<float>::infinity()));
  // The quotes in the key show that keys are escaped too, while the printed object is embedded
  // without quoting.
  o.set("key \"q\"", Json::printed(R"({"n":1})"));
  EXPECT_EQ(o.dump(),
            R"({"b":true,"a":18446744073709551615,"list":[null,"x\n",0.1],"nan":"NaN","inf":"-Infinity",)"
            R"("key \"q\"":{"n":1}})");
  // ASSERT_NE ends the test here on null, before the next line dereferences the result.
  ASSERT_NE(o.find("a"), nullptr);
  EXPECT_EQ(o.find("a")->dump(), "18446744073709551615");
  EXPECT_EQ(o.find("missing"), nullptr);
}

TEST(Json, MergeAppendsNewMembersAndReplacesKnownOnes) {
  Json o = Json::object();
  o.set("time", Json::text("t")).set("dir", Json::text("sent"));
  // Although hex comes first in the merged object, it lands last because it is new, while dir
  // stays second with its value replaced.
  o.merge(Json::object().set("hex", Json::text("00")).set("dir", Json::text("received")));
  EXPECT_EQ(o.dump(), R"({"time":"t","dir":"received","hex":"00"})");
}

}  // namespace
}  // namespace base
