#include "tools/envobench/dispatch.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/base/flags.h"

namespace envobench {
namespace {

const std::string useLine =
    "use: envobench status|relay-temporary|fan-temporary|fan-sweep|watch-inputs -config agent.yaml";

TEST(Usage, IsTheUsageLineAndNewEachCall) {
  base::Error a = usage(), b = usage();
  EXPECT_EQ(a.text(), useLine);
  EXPECT_FALSE(a == b);
}

TEST(Run, NoArgumentsGiveTheUsageLine) {
  std::ostringstream out;
  EXPECT_EQ(run({}, out).text(), useLine);
  EXPECT_EQ(out.str(), "");
}

TEST(Run, UnknownCommandsAreQuotedBeforeTheUsageLine) {
  struct Case {
    std::string arg, quoted;
  };
  const std::vector<Case> cases = {
      {"stat", "\"stat\""},
      {"STATUS", "\"STATUS\""},
      {"Status", "\"Status\""},
      {"status ", "\"status \""},
      {"-h", "\"-h\""},
      {"", "\"\""},
      {"fan\"sweep\\", "\"fan\\\"sweep\\\\\""},
      {"st\x01\n", "\"st\\x01\\n\""},
      {"h\xc3\xa9", "\"h\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    base::Error err = run({c.arg, "-config", "a.yaml"}, out);
    EXPECT_EQ(err.text(), "unknown command " + c.quoted + ": " + useLine) << c.arg;
    EXPECT_EQ(out.str(), "");
  }
}

TEST(Run, EveryCommandOfTheTableIsReachedByItsExactName) {
  std::vector<std::string> names;
  for (const Command& c : commands()) names.emplace_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"status", "relay-temporary", "fan-temporary", "fan-sweep",
                                             "watch-inputs"}));
  for (const auto& name : names) {
    std::ostringstream out;
    // The command's own flag parser answers, with its error unchanged.
    base::Error err = run({name, "-h"}, out);
    EXPECT_EQ(err, base::ErrHelp) << name;
    err = run({name, "-bogus"}, out);
    EXPECT_EQ(err.text(), "flag provided but not defined: -bogus") << name;
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace envobench
