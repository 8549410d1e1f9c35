/*
 * Checks the number forms against a table of vectors and against literal examples. Each table row
 * names a form, which selects the function to run, and gives its input as hexadecimal bits, so the
 * exact binary value is tested without decimal parsing. The remaining tests pin rounding, signs,
 * the switch to scientific notation and list spacing.
 */
#include "internal/base/number_form.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/vectors.h"

namespace base {
namespace {

using testsupport::vectors::Row;
using testsupport::vectors::Table;

// The cast keeps the low 32 bits; 0x3f800000 becomes 1.0f.
float float32(unsigned long long bits) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
}

float float32(const std::string& hexBits) { return float32(std::stoull(hexBits, nullptr, 16)); }

TEST(NumberForm, FloatFormsMatchVectors) {
  // std::function gives the differently typed lambdas one map value type, keyed by the name in the
  // form column.
  const std::map<std::string, std::function<std::string(const Row&)>> forms = {
      {"short32", [](const Row& r) { return shortForm(float32(r.hex("bits"))); }},
      {"whole32", [](const Row& r) { return wholeForm(float32(r.hex("bits"))); }},
      {"four32", [](const Row& r) { return fourDecimalForm(float32(r.hex("bits"))); }},
      {"three64",
       [](const Row& r) { return threeDecimalForm(std::bit_cast<double>(r.hex("bits"))); }},
      {"list32",
       [](const Row& r) {
         std::vector<float> values;
         for (const std::string& item : r.list("bits")) values.push_back(float32(item));
         return listForm(values);
       }},
  };
  const Table table = Table::load("floats.tsv");
  std::map<std::string, int> checked;
  for (const Row& row : table.rows()) {
    SCOPED_TRACE(row.where());
    auto form = forms.find(row.raw("form"));
    // An unknown name must stop the test here, since the next line dereferences the iterator.
    ASSERT_NE(form, forms.end()) << "unknown form";
    EXPECT_EQ(form->second(row), row.text("expected"));
    ++checked[row.raw("form")];
  }
  // Without this count, a form missing from the table would pass unnoticed; checked[name] yields 0
  // for one never seen.
  for (const auto& [name, format] : forms) EXPECT_GT(checked[name], 0) << name;
}

// Values the commands print, as the Part's own examples give them.
TEST(NumberForm, CommandExamples) {
  // The decimal exponent 6 is above the plain limit of 5, so the short form turns scientific while
  // the whole form prints every digit.
  EXPECT_EQ(shortForm(1e6f), "1e+06");
  EXPECT_EQ(wholeForm(1e6f), "1000000");
  EXPECT_EQ(shortForm(1.5e6f), "1.5e+06");
  EXPECT_EQ(shortForm(0.00001f), "1e-05");
  EXPECT_EQ(shortForm(23.5f), "23.5");
  EXPECT_EQ(wholeForm(99.6f), "100");
  EXPECT_EQ(fourDecimalForm(25.0f), "25.0000");
  EXPECT_EQ(threeDecimalForm(4.0123), "4.012");
  // The value rounds to zero but keeps its minus sign.
  EXPECT_EQ(threeDecimalForm(-0.0001), "-0.000");
}

TEST(NumberForm, ListForms) {
  EXPECT_EQ(listForm(std::vector<float>{}), "[]");
  EXPECT_EQ(listForm(std::vector<float>{0.5f, 12.0f}), "[0.5 12]");
  EXPECT_EQ(listForm(std::vector<std::string>{}), "[]");
  EXPECT_EQ(listForm(std::vector<std::string>{"a", "b"}), "[a b]");
  // Texts are not quoted, so an empty text leaves nothing between the brackets.
  EXPECT_EQ(listForm(std::vector<std::string>{""}), "[]");
  // The separator is written before the empty second element, which leaves a space ahead of the
  // bracket.
  EXPECT_EQ(listForm(std::vector<std::string>{"x y", ""}), "[x y ]");
  EXPECT_EQ(listForm(std::vector<std::string_view>{"extra"}), "[extra]");
}

}  // namespace
}  // namespace base
