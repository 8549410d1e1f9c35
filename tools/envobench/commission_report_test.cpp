// The commission's closing line, exit status, report name and JSON document.
#include "tools/envobench/commission_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace envobench {
namespace {

// Names the steps step0, step1 and so on in the order given and leaves the report's other fields
// at their defaults, so a test sets only what it examines.
CommissionReport withVerdicts(std::initializer_list<Verdict> vs) {
  CommissionReport r;
  int i = 0;
  for (Verdict v : vs) r.steps.push_back({"step" + std::to_string(i++), v, "", {}, {}});
  return r;
}

TEST(CommissionReportTest, TheClosingLineCountsEachVerdictThatOccurred) {
  using enum Verdict;
  EXPECT_EQ(closingLine(withVerdicts({passed, passed})), "commission: 2 of 2 steps passed");
  // The total counts every step whatever its verdict: two passed, one failed and two not checked
  // read as 2 of 5. Verdicts with no steps are left out, as the line above shows.
  EXPECT_EQ(closingLine(withVerdicts({passed, failed, notChecked, notChecked, passed})),
            "commission: 2 of 5 steps passed, 1 failed, 2 not checked");
  CommissionReport cut = withVerdicts({passed, skipped, notRun});
  cut.interrupted = true;
  EXPECT_EQ(closingLine(cut), "commission: 1 of 3 steps passed, 1 skipped, 1 not run (interrupted)");
}

TEST(CommissionReportTest, OnlyAFailureOrACutShortRunExitsOne) {
  using enum Verdict;
  EXPECT_EQ(commissionExitStatus(withVerdicts({passed, skipped, notChecked})), 0);
  EXPECT_EQ(commissionExitStatus(withVerdicts({passed, failed})), 1);
  EXPECT_EQ(commissionExitStatus(withVerdicts({passed, notRun})), 1);
  // The only step passed, so the 1 can come from the stop reason alone.
  CommissionReport gone = withVerdicts({passed});
  gone.stopped = "the card stopped answering";
  EXPECT_EQ(commissionExitStatus(gone), 1);
}

TEST(CommissionReportTest, TheNameComesFromTheTotemAndTheStart) {
  // A month, day, minute and second below ten show the zero padding: 3 January, 20:05:09 becomes
  // 20270103T200509Z.
  const WallTime t = std::chrono::sys_days{std::chrono::year{2027} / 1 / 3} + std::chrono::hours{20} +
                     std::chrono::minutes{5} + std::chrono::seconds{9};
  EXPECT_EQ(reportStem("totem-17", t), "commission-totem-17-20270103T200509Z");
  // The slash and the space each become an underscore and the dots stay, but another underscore
  // goes in front, so the totem part cannot begin with a dot.
  EXPECT_EQ(reportStem("../a b", t), "commission-_.._a_b-20270103T200509Z");
  EXPECT_EQ(reportStem("", t), "commission-_-20270103T200509Z");
}

TEST(CommissionReportTest, TheJSONHoldsEveryStepTheCurveAndTheTransitions) {
  CommissionReport r = withVerdicts({Verdict::passed, Verdict::notChecked});
  r.totem = "t1";
  // The second fan has neither reading; its rpm must come out as null rather than 0.
  r.curve.push_back({10, 2.0, {300.0f, std::nullopt}, {10.0f, std::nullopt}});
  r.transitions.push_back({"door", "door", "0", "1", WallTime{}});
  r.exitStatus = 0;
  const auto doc = nlohmann::json::parse(reportJSON(r));
  EXPECT_EQ(doc["format_version"], 1);
  EXPECT_EQ(doc["totem"], "t1");
  // Stops the test on a wrong count, since indexing a const JSON array past its end is undefined.
  ASSERT_EQ(doc["steps"].size(), 2u);
  EXPECT_EQ(doc["steps"][1]["verdict"], "not_checked");
  EXPECT_TRUE(doc["steps"][0]["start"].is_null());
  EXPECT_EQ(doc["fan_curve"][0]["rpm"][0], 300.0);
  EXPECT_TRUE(doc["fan_curve"][0]["rpm"][1].is_null());
  EXPECT_EQ(doc["input_transitions"][0]["at"], "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(doc["summary"], "commission: 1 of 2 steps passed, 1 not checked");
}

}  // namespace
}  // namespace envobench
