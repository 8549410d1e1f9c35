// The command lines of the five commands: flag errors and value checks, in the
// order each command checks them, all before the controller is opened.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tools/envobench/dispatch.h"
#include "tools/envobench/fan_sweep.h"
#include "tools/envobench/fan_temporary.h"
#include "tools/envobench/relay_temporary.h"
#include "tools/envobench/status.h"
#include "tools/envobench/watch_inputs.h"

namespace envobench {
namespace {

using namespace std::chrono_literals;

// One command line that must be refused. args starts with the command name because the case goes
// through runCommand, not straight to a parser, and error is compared as the whole text.
struct RejectCase {
  std::vector<std::string> args;  // command name first
  std::string error;
};

// A duration as typed on the command line and the value the parser must store for it. Shared by
// the relay-temporary and watch-inputs tests.
struct DurationCase {
  std::string text;
  base::Duration want;
};

// Labels a failed case with its command line: {"status", "-h"} gives "status -h". Arguments are
// not quoted, so a value with a leading space shows up only as a double space.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// These message strings must stay above the rejected table. Objects at namespace scope in one
// source file are initialised in the order of their definitions, and the table copies the strings
// while it is built.
const std::string relayMsg = "-relay must be power or heater";
// Shared by relay-temporary, fan-temporary and fan-sweep, although each checks it at a different
// point in its order.
const std::string confirmMsg = "-confirm is required";
const std::string powerCutMsg = "-confirm-power-cut is required to open POWER";
// Shared by relay-temporary and fan-temporary, so their limits and wording have to change
// together.
const std::string restoreMsg = "-restore-after must be between 1s and 30s";
const std::string channelMsg = "-channel must be 1 or 2";
const std::string speedMsg = "-speed must be between 10 and 100";
// One message covers four mistakes: a start below 1, an end above 100, a start after the end, and
// both ends out of range.
const std::string rangeMsg = "-start and -end must satisfy 1 <= start <= end <= 100";
const std::string stepMsg = "-step must be between 1 and 100";
const std::string settleMsg = "-settle must be between 500ms and 1m";
const std::string intervalMsg = "-interval must be between 100ms and 1m";

// Many rows break two rules at once, and the expected message pins which check comes first.
// fan-sweep without -confirm reports that even with -start 0, while fan-temporary reports -speed 9
// before the missing -confirm. Limits are probed just outside: 999ms, or 30.000000001s, one
// nanosecond too long. Parsing stops at the first argument that is not a flag, so a -config after
// "extra" is listed as unexpected too. A bare 0 parses as a duration and then fails the range
// check, while 5 without a unit is already a parse error.
const std::vector<RejectCase> rejected = {
    // status: only -config.
    {{"status", "-h"}, "flag: help requested"},
    {{"status", "--help"}, "flag: help requested"},
    {{"status", "extra"}, "unexpected arguments: [extra]"},
    {{"status", "a", "b"}, "unexpected arguments: [a b]"},
    {{"status", "extra", "-config", "a.yaml"}, "unexpected arguments: [extra -config a.yaml]"},
    {{"status", "--", "-config", "a.yaml"}, "unexpected arguments: [-config a.yaml]"},
    {{"status", "-config", "a.yaml", "-"}, "unexpected arguments: [-]"},
    {{"status", "-config"}, "flag needs an argument: -config"},
    {{"status", "---config=a"}, "bad flag syntax: ---config=a"},
    {{"status", "-confirm"}, "flag provided but not defined: -confirm"},

    // relay-temporary: positional, -relay, -confirm, -confirm-power-cut, -restore-after.
    {{"relay-temporary"}, relayMsg},
    {{"relay-temporary", "-relay", "POWER", "-confirm"}, relayMsg},
    {{"relay-temporary", "-relay", "Heater", "-confirm"}, relayMsg},
    {{"relay-temporary", "-relay", " power", "-confirm"}, relayMsg},
    {{"relay-temporary", "-relay", "bad", "extra"}, "unexpected arguments: [extra]"},
    {{"relay-temporary", "-relay", "bad", "-restore-after", "0"}, relayMsg},
    {{"relay-temporary", "-relay", "heater"}, confirmMsg},
    {{"relay-temporary", "-relay", "heater", "-confirm=false"}, confirmMsg},
    {{"relay-temporary", "-relay", "power", "-restore-after", "0"}, confirmMsg},
    {{"relay-temporary", "-relay", "power", "-confirm"}, powerCutMsg},
    {{"relay-temporary", "-relay", "power", "-closed=false", "-confirm"}, powerCutMsg},
    {{"relay-temporary", "-relay", "power", "-confirm", "-confirm-power-cut=0"}, powerCutMsg},
    {{"relay-temporary", "-relay", "power", "-confirm", "-restore-after", "0"}, powerCutMsg},
    {{"relay-temporary", "-relay", "power", "-confirm", "-confirm-power-cut", "-restore-after", "999ms"}, restoreMsg},
    {{"relay-temporary", "-relay", "heater", "-confirm", "-restore-after", "31s"}, restoreMsg},
    {{"relay-temporary", "-relay", "heater", "-confirm", "-restore-after", "30.000000001s"}, restoreMsg},
    {{"relay-temporary", "-relay", "power", "-closed", "-confirm", "-restore-after", "0"}, restoreMsg},
    {{"relay-temporary", "-relay", "heater", "-confirm", "-restore-after=-5s"}, restoreMsg},
    {{"relay-temporary", "-relay", "heater", "-confirm", "-restore-after", "5"},
     "invalid value \"5\" for flag -restore-after: parse error"},
    {{"relay-temporary", "-closed=maybe"}, "invalid boolean value \"maybe\" for -closed: parse error"},
    {{"relay-temporary", "-relay"}, "flag needs an argument: -relay"},

    // fan-temporary: positional, -channel, -speed, -restore-after, -confirm last.
    {{"fan-temporary"}, confirmMsg},
    {{"fan-temporary", "-confirm", "x"}, "unexpected arguments: [x]"},
    {{"fan-temporary", "-channel", "0", "-confirm"}, channelMsg},
    {{"fan-temporary", "-channel", "3", "-confirm"}, channelMsg},
    {{"fan-temporary", "-channel=-1", "-confirm"}, channelMsg},
    {{"fan-temporary", "-channel", "3", "-speed", "9"}, channelMsg},
    {{"fan-temporary", "-speed", "9", "-confirm"}, speedMsg},
    {{"fan-temporary", "-speed", "101", "-confirm"}, speedMsg},
    {{"fan-temporary", "-speed", "9"}, speedMsg},
    {{"fan-temporary", "-speed", "0", "-restore-after", "0"}, speedMsg},
    {{"fan-temporary", "-restore-after", "999ms", "-confirm"}, restoreMsg},
    {{"fan-temporary", "-restore-after", "31s"}, restoreMsg},
    {{"fan-temporary", "-channel", "two"}, "invalid value \"two\" for flag -channel: parse error"},
    {{"fan-temporary", "-speed=1.5"}, "invalid value \"1.5\" for flag -speed: parse error"},
    {{"fan-temporary", "-speed", "99999999999999999999"},
     "invalid value \"99999999999999999999\" for flag -speed: value out of range"},

    // fan-sweep: positional, -confirm first, start/end, -step, -settle.
    {{"fan-sweep"}, confirmMsg},
    {{"fan-sweep", "-confirm", "extra"}, "unexpected arguments: [extra]"},
    {{"fan-sweep", "-start", "0", "-step", "0", "-settle", "0"}, confirmMsg},
    {{"fan-sweep", "-confirm", "-start", "0"}, rangeMsg},
    {{"fan-sweep", "-confirm", "-end", "101"}, rangeMsg},
    {{"fan-sweep", "-confirm", "-start", "60", "-end", "50"}, rangeMsg},
    {{"fan-sweep", "-confirm", "-start", "101", "-end", "101"}, rangeMsg},
    {{"fan-sweep", "-confirm", "-start", "0", "-step", "0"}, rangeMsg},
    {{"fan-sweep", "-confirm", "-step", "0"}, stepMsg},
    {{"fan-sweep", "-confirm", "-step", "101"}, stepMsg},
    {{"fan-sweep", "-confirm", "-step", "0", "-settle", "0"}, stepMsg},
    {{"fan-sweep", "-confirm", "-settle", "499ms"}, settleMsg},
    {{"fan-sweep", "-confirm", "-settle", "60.001s"}, settleMsg},
    {{"fan-sweep", "-confirm", "-settle", "0"}, settleMsg},
    {{"fan-sweep", "-confirm", "-settle", "4"}, "invalid value \"4\" for flag -settle: parse error"},
    {{"fan-sweep", "-confirm", "-end", "0x"}, "invalid value \"0x\" for flag -end: parse error"},

    // watch-inputs: positional, -interval.
    {{"watch-inputs", "-interval", "99ms"}, intervalMsg},
    {{"watch-inputs", "-interval", "61s"}, intervalMsg},
    {{"watch-inputs", "-interval", "0"}, intervalMsg},
    {{"watch-inputs", "-interval=-1s"}, intervalMsg},
    {{"watch-inputs", "-interval", "99ms", "extra"}, "unexpected arguments: [extra]"},
    {{"watch-inputs", "-interval", "1"}, "invalid value \"1\" for flag -interval: parse error"},
    {{"watch-inputs", "-confirm"}, "flag provided but not defined: -confirm"},
};

// Runs each refused line through the real command table, so the lookup of the command name is
// covered along with its flag checks.
TEST(CommandFlags, RejectedBeforeTheControllerIsOpened) {
  for (const auto& c : rejected) {
    std::ostringstream out;
    // Both stream arguments are the same buffer, so one comparison with the empty string covers
    // everything the run could have printed to either.
    base::Error err = runCommand(commands(), c.args, out, out).err;
    // EXPECT rather than ASSERT, so that one wrong message does not hide the results of the
    // remaining rows.
    EXPECT_EQ(err.text(), c.error) << joined(c.args);
    EXPECT_EQ(out.str(), "") << joined(c.args);
  }
}

// Calls the parser directly, so the arguments carry no command name. The path is not trimmed or
// checked at this stage: an empty one, one with spaces around it and one that looks like a flag
// all pass.
TEST(CommandFlags, StatusTakesTheConfigPathAsGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
  };
  // The last -config wins when it is repeated. The argument after -config is its value even when
  // it starts with a dash, so "-config -x" gives "-x", and a closing "--" leaves nothing over.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"-config", "agent.yaml"}, "agent.yaml"},
      {{"--config=agent.yaml"}, "agent.yaml"},
      {{"-config", "a.yaml", "-config", "b.yaml"}, "b.yaml"},
      {{"-config="}, ""},
      {{"-config", " a.yaml "}, " a.yaml "},
      {{"-config", "-x"}, "-x"},
      {{"-config", "a.yaml", "--"}, "a.yaml"},
  };
  for (const auto& c : cases) {
    auto got = parseStatusFlags(c.args);
    // ASSERT, because the next line reads through got, which holds no value when the parse failed.
    ASSERT_TRUE(got) << joined(c.args) << ": " << got.error().text();
    EXPECT_EQ(got->configPath, c.path) << joined(c.args);
  }
}

TEST(CommandFlags, RelayTemporaryAccepts) {
  // The heater needs only -confirm. Without -closed and -restore-after the test state is open and
  // the hold is 5s.
  auto heater = parseRelayTemporaryFlags({"-config", "a.yaml", "-relay", "heater", "-confirm"});
  ASSERT_TRUE(heater) << heater.error().text();
  EXPECT_EQ(heater->configPath, "a.yaml");
  EXPECT_EQ(heater->relay, "heater");
  EXPECT_FALSE(heater->closed);
  EXPECT_EQ(heater->restoreAfter, 5s);
  EXPECT_FALSE(heater->confirmPowerCut);

  // Closing POWER passes without -confirm-power-cut; that second confirmation is asked for only
  // when the relay is to be opened.
  auto closing = parseRelayTemporaryFlags({"-relay", "power", "-closed", "-confirm"});
  ASSERT_TRUE(closing) << closing.error().text();
  EXPECT_TRUE(closing->closed);

  // With no -closed the request is to open POWER, so both confirmations are needed. The
  // -relay=power form must work like the two-argument form.
  auto opening = parseRelayTemporaryFlags({"-relay=power", "-confirm", "-confirm-power-cut"});
  ASSERT_TRUE(opening) << opening.error().text();
  EXPECT_FALSE(opening->closed);
  EXPECT_TRUE(opening->confirmPowerCut);

  // Both limits are inclusive: 1s and 30s pass here, while the rejected table refuses 999ms and
  // 31s. 1500ms shows that fractions of a second are kept.
  for (auto [text, want] : std::vector<DurationCase>{{"1s", 1s}, {"30s", 30s}, {"1500ms", 1500ms}}) {
    auto got = parseRelayTemporaryFlags({"-relay", "heater", "-confirm", "-restore-after", text});
    ASSERT_TRUE(got) << text << ": " << got.error().text();
    EXPECT_EQ(got->restoreAfter, want);
  }
}

// A change of a default or a limit in fan-temporary has to be repeated here; -confirm is the one
// flag it cannot run without.
TEST(CommandFlags, FanTemporaryDefaultsAndBounds) {
  auto defaults = parseFanTemporaryFlags({"-confirm", "-config", "a.yaml"});
  ASSERT_TRUE(defaults) << defaults.error().text();
  EXPECT_EQ(defaults->channel, 1);
  EXPECT_EQ(defaults->speed, 50);
  EXPECT_EQ(defaults->restoreAfter, 5s);
  EXPECT_EQ(defaults->configPath, "a.yaml");

  // Takes the upper limits together. The channel is written 0x2 to show that integer flags accept
  // a base prefix.
  auto high = parseFanTemporaryFlags({"-channel", "0x2", "-speed", "100", "-restore-after", "30s", "-confirm"});
  ASSERT_TRUE(high) << high.error().text();
  EXPECT_EQ(high->channel, 2);
  EXPECT_EQ(high->speed, 100);
  EXPECT_EQ(high->restoreAfter, 30s);

  // The lower limits, 10 and 1s, are inclusive as well; 9 and 999ms are refused in the table
  // above.
  auto low = parseFanTemporaryFlags({"-speed", "10", "-restore-after", "1s", "-confirm"});
  ASSERT_TRUE(low) << low.error().text();
  EXPECT_EQ(low->speed, 10);
  EXPECT_EQ(low->restoreAfter, 1s);
}

// With nothing but -confirm the sweep covers 5 to 100 in steps of 5, settling 4s at each.
TEST(CommandFlags, FanSweepDefaultsAndBounds) {
  auto defaults = parseFanSweepFlags({"-confirm"});
  ASSERT_TRUE(defaults) << defaults.error().text();
  EXPECT_EQ(defaults->start, 5);
  EXPECT_EQ(defaults->end, 100);
  EXPECT_EQ(defaults->step, 5);
  EXPECT_EQ(defaults->settle, 4s);

  // Lines on the edge of each rule: a range of a single speed, a step larger than the distance
  // from start to end (100 against 99), the smallest step, and both settle limits.
  const std::vector<std::vector<std::string>> accepted = {
      {"-confirm", "-start", "50", "-end", "50"},
      {"-confirm", "-start", "1", "-end", "100", "-step", "100"},
      {"-confirm", "-step", "1"},
      {"-confirm", "-settle", "500ms"},
      {"-confirm", "-settle", "1m"},
  };
  for (const auto& args : accepted) {
    auto got = parseFanSweepFlags(args);
    EXPECT_TRUE(got) << joined(args) << ": " << (got ? "" : got.error().text());
  }
  // The loop above checks only that the lines are accepted; this case checks that the values
  // really reach the options.
  auto single = parseFanSweepFlags({"-confirm", "-start", "50", "-end", "50", "-settle", "1m"});
  ASSERT_TRUE(single);
  EXPECT_EQ(single->start, 50);
  EXPECT_EQ(single->end, 50);
  EXPECT_EQ(single->settle, 1min);
}

// The one command here besides status that runs with no flags at all. 0.5s must come out as 500ms,
// and 1m, equal to 60s, is still inside the limit that refuses 61s.
TEST(CommandFlags, WatchInputsDefaultsAndBounds) {
  auto defaults = parseWatchInputsFlags({});
  ASSERT_TRUE(defaults) << defaults.error().text();
  EXPECT_EQ(defaults->interval, 1s);
  for (auto [text, want] : std::vector<DurationCase>{{"100ms", 100ms}, {"1m", 60s}, {"0.5s", 500ms}}) {
    auto got = parseWatchInputsFlags({"-interval", text});
    ASSERT_TRUE(got) << text << ": " << got.error().text();
    EXPECT_EQ(got->interval, want);
  }
}

}  // namespace
}  // namespace envobench
