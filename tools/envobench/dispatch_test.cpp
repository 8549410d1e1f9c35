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

// Each name reaches its own command: the flags a command's parser knows tell
// the five apart (status has only -config).
TEST(Run, EveryNameReachesItsOwnCommand) {
  struct Case {
    std::string name;
    std::string ownFlag;  // empty: none of the probes below
  };
  const std::vector<Case> cases = {
      {"status", ""},
      {"relay-temporary", "relay"},
      {"fan-temporary", "channel"},
      {"fan-sweep", "start"},
      {"watch-inputs", "interval"},
  };
  for (const auto& c : cases) {
    for (const auto& probe : cases) {
      if (probe.ownFlag.empty()) continue;
      std::ostringstream out;
      // A flag given without its value: the command's own flag parser answers.
      base::Error err = run({c.name, "-" + probe.ownFlag}, out);
      const std::string undefined = "flag provided but not defined: -" + probe.ownFlag;
      if (probe.ownFlag == c.ownFlag) {
        EXPECT_EQ(err.text(), "flag needs an argument: -" + probe.ownFlag) << c.name;
      } else {
        EXPECT_EQ(err.text(), undefined) << c.name;
      }
      EXPECT_EQ(out.str(), "");
    }
    std::ostringstream out;
    EXPECT_EQ(run({c.name, "-h"}, out), base::ErrHelp) << c.name;
  }
}

}  // namespace
}  // namespace envobench
