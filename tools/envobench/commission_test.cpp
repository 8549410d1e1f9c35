// commission's command line: the steps -only and -skip leave, in the order
// they run, and the bounds of its waits, all checked before the card is
// opened.
#include "tools/envobench/commission.h"

#include <gtest/gtest.h>

namespace envobench {
namespace {

std::vector<std::string> all() { return {commissionSteps.begin(), commissionSteps.end()}; }

TEST(CommissionStepsTest, OnlyAndSkipLeaveTheStepsInTheirOwnOrder) {
  EXPECT_EQ(selectSteps("", ""), all());
  // The request is out of order and names fan2 twice; the result follows the run order and holds
  // it once.
  EXPECT_EQ(selectSteps("final,fan2,card,fan2", ""), (std::vector<std::string>{"card", "fan2", "final"}));
  std::vector<std::string> rest = all();
  // Erasing keeps the remaining order, so the comparison also checks that the skip list's own
  // order, light before power, has no effect.
  std::erase_if(rest, [](const std::string& s) { return s == "power" || s == "light"; });
  EXPECT_EQ(selectSteps("", "light,power"), rest);
}

TEST(CommissionStepsTest, FlagsOutsideTheirBoundsAreRefused) {
  // Each row has one thing wrong, so the expected text can only come from that argument. The
  // durations lie close outside their limits, such as 999ms against 1s, and "Card" shows that step
  // names are case-sensitive.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-config", "a.yaml", "-confirm", "-hold", "999ms"}, "-hold must be between 1s and 1m"},
      {{"-config", "a.yaml", "-confirm", "-hold", "61s"}, "-hold must be between 1s and 1m"},
      {{"-config", "a.yaml", "-confirm", "-settle", "499ms"}, "-settle must be between 500ms and 1m"},
      {{"-config", "a.yaml", "-confirm", "-input-wait", "11m"}, "-input-wait must be between 1s and 10m"},
      {{"-config", "a.yaml", "-confirm", "-only", "Card"}, "unknown step \"Card\" (steps: card, heater, power, fan1, "
                                                          "fan2, fan-curve, door, glass, rain, external, light, "
                                                          "probe, final)"},
      {{"-config", "a.yaml", "-confirm", "extra"}, "unexpected arguments: [extra]"},
  };
  for (const auto& c : cases) {
    auto o = parseCommissionFlags(c.args);
    // Must stop here on success, because reading the error of a result that holds a value is
    // undefined.
    ASSERT_FALSE(o.has_value()) << c.error;
    EXPECT_EQ(o.error().text(), c.error);
  }
  // The lower bounds themselves are accepted: exactly 1s for -hold and 500ms for -settle.
  auto ok = parseCommissionFlags({"-config", "a.yaml", "-confirm", "-hold", "1s", "-settle", "500ms", "-skip", "power"});
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(ok->selected.size(), commissionSteps.size() - 1);
}

}  // namespace
}  // namespace envobench
