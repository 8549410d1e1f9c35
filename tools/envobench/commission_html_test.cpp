// The commission's HTML page from the template the package installs: a row
// per step, a point per sweep step and fan, and nothing fetched or run.
#include "tools/envobench/commission_html.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace envobench {
namespace {

// Reads the template from the source tree, so the tests need no installed copy. A file that can't
// be opened gives an empty string, which the first test asserts against.
std::string sourceTemplate() {
  std::ifstream f(std::string(ENVOBENCH_SOURCE_DIR) + "/tools/envobench/" + std::string(reportTemplateName));
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Counts matches that don't overlap. The pattern is a regular expression, so a literal parenthesis
// must be escaped. The regex is a named object because the iterators refer to it while they run.
long count(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  return std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator());
}

// Three steps with different verdicts, a totem full of characters HTML must escape, and ten curve
// rows from 10 to 100 percent. Fan 1 runs from 300 to 3000 rpm; fan 2 has no reading in the first
// row.
CommissionReport sample() {
  CommissionReport r;
  r.totem = "totem <17> & co";
  r.steps = {{"card", Verdict::passed, "RE300-SIM", {}, {}},
             {"fan1", Verdict::failed, "fan 1 speed 0 rpm at drive 90%", {}, {}},
             {"door", Verdict::notChecked, "-unattended", {}, {}}};
  for (int p = 10; p <= 100; p += 10) {
    r.curve.push_back({p, 0, {static_cast<float>(p * 30), p == 10 ? std::nullopt : std::optional<float>(p * 29.0f)},
                       {static_cast<float>(p), static_cast<float>(p)}});
  }
  return r;
}

TEST(CommissionHtmlTest, ARowPerStepAndAPointPerSweepStepOfEachFan) {
  const std::string tmpl = sourceTemplate();
  ASSERT_FALSE(tmpl.empty());
  const std::string html = reportHTML(sample(), tmpl);
  EXPECT_EQ(count(html, "<tr class=\"step\">"), 3);
  EXPECT_EQ(count(html, "<circle class=\"point fan1\""), 10);
  EXPECT_EQ(count(html, "<circle class=\"point fan2\""), 9);  // fan 2 not reported at 10 %
  // The same verdict appears twice, with an underscore as the class and with a space as the text.
  EXPECT_NE(html.find("verdict not_checked\">not checked<"), std::string::npos);
  EXPECT_NE(html.find("commission: 1 of 3 steps passed, 1 failed, 1 not checked"), std::string::npos);
  // Text is escaped, and the page neither fetches nor runs anything.
  EXPECT_NE(html.find("totem &lt;17&gt; &amp; co"), std::string::npos);
  EXPECT_EQ(count(html, "<script|src=|href=|@import|url\\("), 0);
}

// Clearing the curve must remove only the chart; the three step rows show that the rest is still
// rendered.
TEST(CommissionHtmlTest, NoCurveNoChart) {
  CommissionReport r = sample();
  r.curve.clear();
  const std::string html = reportHTML(r, sourceTemplate());
  EXPECT_EQ(html.find("<svg"), std::string::npos);
  EXPECT_EQ(count(html, "<tr class=\"step\">"), 3);
}

// The stopped text is set in both halves, so it is the interrupted flag that selects the sentence.
// The last check makes sure the two don't appear together.
TEST(CommissionHtmlTest, ARunCutShortSaysWhy) {
  CommissionReport r = sample();
  r.interrupted = true;
  r.stopped = "interrupted";
  EXPECT_NE(reportHTML(r, sourceTemplate()).find("The run was interrupted"), std::string::npos);
  r.interrupted = false;
  r.stopped = "the card stopped answering";
  const std::string html = reportHTML(r, sourceTemplate());
  EXPECT_NE(html.find("the card stopped answering: the steps after it were not run."), std::string::npos);
  EXPECT_EQ(html.find("The run was interrupted"), std::string::npos);
}

}  // namespace
}  // namespace envobench
