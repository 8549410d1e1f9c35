/*
 * Checks how a FlagSet defines, parses, looks up and lists flags, along with the parsers and error
 * helpers around it. Defining a flag binds it to a caller's variable, parse writes through that
 * binding, and the tests then read the variables and the leftover arguments. An Error tests true
 * when it holds a failure, so ASSERT_FALSE around a parse demands success. Cases build a new flag
 * set each time, because values stored by one parse survive into the next.
 */
#include "internal/base/flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/base/number_form.h"
#include "testing/vectors.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// The flag set of the reference table: the relay test's flags plus an integer.
struct TableFlags {
  // Its flags are bound to the fields below, so this object must stay alive and in place while fs
  // parses.
  FlagSet fs{"test"};
  std::string config, relay;
  bool closed = false, confirm = false;
  Duration restoreAfter{};
  std::int64_t speed = 0;

  TableFlags() {
    fs.stringVar(&config, "config", "", "serial-mode agent configuration");
    fs.stringVar(&relay, "relay", "", "power or heater");
    fs.boolVar(&closed, "closed", false, "temporary relay state");
    fs.boolVar(&confirm, "confirm", false, "confirm actuator test");
    // The range is only part of the help text: DurationForms stores -1.5s and 90 minutes through
    // this flag without an error.
    fs.durationVar(&restoreAfter, "restore-after", 5s, "test duration (1s..30s)");
    fs.int64Var(&speed, "speed", 50, "temporary speed percent (10..100)");
  }
};

// Runs each row of flags.tsv through a new TableFlags and compares the error text, every bound
// value and the leftover arguments.
TEST(FlagSetVectors, ParsesAsTheReference) {
  auto table = testsupport::vectors::Table::load("flags.tsv");
  for (const auto& row : table.rows()) {
    SCOPED_TRACE(row.where());
    auto args = row.list("args", static_cast<std::size_t>(row.integer("argc")));
    TableFlags f;
    // The result is not asserted, since a row may expect a failure. The checks below run either
    // way, so a failing row also fixes the values and leftovers that parse leaves behind.
    Error err = f.fs.parse(args);
    EXPECT_EQ(err.text(), row.text("error"));
    EXPECT_EQ(f.config, row.text("config"));
    EXPECT_EQ(f.relay, row.text("relay"));
    EXPECT_EQ(f.closed ? "true" : "false", row.text("closed"));
    EXPECT_EQ(f.confirm ? "true" : "false", row.text("confirm"));
    EXPECT_EQ(f.restoreAfter.count(), row.integer("restore_after_ns"));
    EXPECT_EQ(f.speed, row.integer("speed"));
    // The count is checked beside the list form because listForm joins with spaces and does not
    // quote: one argument "a b" and two arguments "a" and "b" both print as [a b].
    EXPECT_EQ(f.fs.args().size(), static_cast<std::size_t>(row.integer("nrest")));
    EXPECT_EQ(listForm(f.fs.args()), row.text("rest"));
  }
}

// TableFlags defines neither h nor help, which is what makes these names a help request. One or
// two dashes count alike, and a value attached as in -h=1 changes nothing.
TEST(FlagSet, HelpIsTheSentinel) {
  for (const char* arg : {"-h", "-help", "--h", "--help", "-h=1"}) {
    TableFlags f;
    EXPECT_EQ(f.fs.parse({arg}), ErrHelp) << arg;
  }
}

// Once a set defines h itself, -h sets that variable and parse succeeds instead of returning
// ErrHelp.
TEST(FlagSet, DefinedHelpFlagIsAnOrdinaryFlag) {
  FlagSet fs("x");
  bool help = false;
  fs.boolVar(&help, "h", false, "help");
  EXPECT_FALSE(fs.parse({"-h"}));
  EXPECT_TRUE(help);
}

TEST(FlagSet, SyntaxErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"----"}, "bad flag syntax: ----"},
      {{"-relay"}, "flag needs an argument: -relay"},
      {{"--speed"}, "flag needs an argument: -speed"},
      {{"-restore-after"}, "flag needs an argument: -restore-after"},
      {{"-closed="}, "invalid boolean value \"\" for -closed: parse error"},
      {{"-confirm=yes"}, "invalid boolean value \"yes\" for -confirm: parse error"},
      {{"-closed=\"x\\"}, "invalid boolean value \"\\\"x\\\\\" for -closed: parse error"},
      {{"-speed", "ten"}, "invalid value \"ten\" for flag -speed: parse error"},
      {{"-speed=-9223372036854775809"}, "invalid value \"-9223372036854775809\" for flag -speed: value out of range"},
      {{"-restore-after=1x"}, "invalid value \"1x\" for flag -restore-after: parse error"},
      {{"-restore-after="}, "invalid value \"\" for flag -restore-after: parse error"},
      {{"-restore-after=\n"}, "invalid value \"\\n\" for flag -restore-after: parse error"},
      {{"- x"}, "flag provided but not defined: - x"},
      {{"-Config", "a"}, "flag provided but not defined: -Config"},
  };
  for (const auto& c : cases) {
    TableFlags f;
    // A new flag set per case keeps one failure from affecting the next; the first argument serves
    // as the label.
    EXPECT_EQ(f.fs.parse(c.args).text(), c.error) << c.args.front();
  }
}

TEST(FlagSet, AcceptedBooleanTexts) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) {
    TableFlags f;
    // The value is attached with "=" because a boolean flag given alone already means true.
    ASSERT_FALSE(f.fs.parse({std::string("-confirm=") + t})) << t;
    EXPECT_TRUE(f.confirm) << t;
  }
  for (const char* t : {"0", "f", "F", "false", "FALSE", "False"}) {
    TableFlags f;
    // The bare -confirm first turns the flag on. The default is false too, so without this step
    // the check could not tell a stored false from a value that was never written.
    ASSERT_FALSE(f.fs.parse({"-confirm", std::string("-confirm=") + t})) << t;
    EXPECT_FALSE(f.confirm) << t;
  }
  // Calls parseBool directly. Only the listed spellings count, so mixed case such as tRUE, a
  // leading space and the empty text all give no value.
  for (const char* t : {"yes", "tRUE", "2", " true", ""}) {
    EXPECT_FALSE(parseBool(t).has_value()) << t;
  }
}

TEST(FlagSet, DurationForms) {
  struct Case {
    std::string text;
    Duration want;
  };
  // Units can be chained and carry fractions: 1m30s is 60 + 30 = 90 seconds, and 1.5h is 90
  // minutes. Zero needs no unit, and us and µs mean the same.
  const std::vector<Case> cases = {
      {"500ms", 500ms}, {"1s", 1s},        {"1m30s", 90s}, {"1.5h", 90min}, {"0", 0s},
      {"+2s", 2s},      {"-1.5s", -1500ms}, {"3us", 3us},   {"3µs", 3us},    {"7ns", 7ns},
  };
  for (const auto& c : cases) {
    TableFlags f;
    // The value is passed as its own argument, so "-1.5s" also shows that a flag needing a value
    // takes the next argument even when it starts with a dash.
    ASSERT_FALSE(f.fs.parse({"-restore-after", c.text})) << c.text;
    EXPECT_EQ(f.restoreAfter, c.want) << c.text;
  }
}

TEST(FlagSet, LookupAndRedefinition) {
  TableFlags f;
  const Flag* flag = f.fs.lookup("restore-after");
  // Stops the test here on a null result, since the next lines dereference the pointer.
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->usage, "test duration (1s..30s)");
  EXPECT_FALSE(flag->isBool);
  EXPECT_TRUE(f.fs.lookup("confirm")->isBool);
  EXPECT_EQ(f.fs.lookup("nope"), nullptr);
  std::string other;
  // A name that is already taken, starts with a dash, contains "=" or is empty throws at
  // definition time, before any arguments are parsed.
  EXPECT_THROW(f.fs.stringVar(&other, "config", "", "again"), std::logic_error);
  EXPECT_THROW(f.fs.stringVar(&other, "-x", "", ""), std::logic_error);
  EXPECT_THROW(f.fs.stringVar(&other, "a=b", "", ""), std::logic_error);
  EXPECT_THROW(f.fs.stringVar(&other, "", "", ""), std::logic_error);
}

// No parse happens here: the definition itself overwrites 7 with 42 and "before" with "default".
TEST(FlagSet, DefinitionSetsTheDefault) {
  FlagSet fs("x");
  std::int64_t n = 7;
  std::string s = "before";
  fs.int64Var(&n, "n", 42, "");
  fs.stringVar(&s, "s", "default", "");
  EXPECT_EQ(n, 42);
  EXPECT_EQ(s, "default");
  EXPECT_EQ(fs.name(), "x");
}

TEST(FlagSet, BoundValueIsTheDefault) {
  FlagSet fs("x");
  std::int64_t n = 7;
  Duration d = 4s;
  // Without a default argument, the definition keeps the variable's current value and records it
  // as the default.
  fs.int64Var(&n, "n", "");
  fs.durationVar(&d, "d", "");
  ASSERT_FALSE(fs.parse({"-d", "1s"}));
  EXPECT_EQ(n, 7);
  EXPECT_EQ(d, 1s);
  EXPECT_EQ(fs.lookup("n")->defaultText, "7");
  // The default text is fixed at definition: it still reads 4s although parsing has changed d to
  // 1s.
  EXPECT_EQ(fs.lookup("d")->defaultText, "4s");
}

// A func flag sees every value given, in order; alone, a boolean one sees
// "true".
TEST(FlagSet, FuncSeesEveryOccurrence) {
  FlagSet fs("x");
  std::vector<std::string> seen;
  auto record = [&seen](std::string_view v) {
    seen.emplace_back(v);
    return Error();
  };
  // The braces give the value's name and its default text. With empty braces, as for "on" below,
  // the flag is boolean and needs no value.
  fs.func("rule", "", {"RULE", ""}, record);
  fs.func("on", "", {}, record);
  // The bare -on does not consume the following -rule, which is parsed as the next flag. Parsing
  // stops at "rest", the first argument that is not a flag.
  ASSERT_FALSE(fs.parse({"-rule", "a", "--rule=b", "-on", "-rule", "c", "-on=false", "rest"}));
  EXPECT_THAT(seen, testing::ElementsAre("a", "b", "true", "c", "false"));
  EXPECT_THAT(fs.args(), testing::ElementsAre("rest"));
  EXPECT_TRUE(fs.lookup("on")->isBool);
  EXPECT_FALSE(fs.lookup("rule")->isBool);
}

// The function's error is the cause, for boolean func flags too.
TEST(FlagSet, FuncErrors) {
  const struct {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"-rule", "x"}, "invalid value \"x\" for flag -rule: refused"},
      {{"-on=maybe"}, "invalid value \"maybe\" for flag -on: refused"},
      {{"-rule"}, "flag needs an argument: -rule"},
  };
  for (const auto& c : cases) {
    FlagSet fs("x");
    // Refuses every value, so the last case, where -rule has no value at all, shows that parse
    // reports the missing argument itself.
    auto refuse = [](std::string_view) { return newError("refused"); };
    fs.func("rule", "", {"RULE", ""}, refuse);
    fs.func("on", "", {}, refuse);
    Error err = fs.parse(c.args);
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err.text(), c.text);
  }
}

// Definition order, a value name by kind, defaults left out at zero.
TEST(FlagSet, Listing) {
  FlagSet fs("x");
  std::string empty, text = "a b";
  std::int64_t zero = 0, five = 5;
  Duration none{}, settle = 4s;
  bool off = false, on = true;
  fs.stringVar(&text, "text", "a text");
  fs.stringVar(&empty, "empty", "no default");
  fs.int64Var(&five, "five", "a number");
  fs.int64Var(&zero, "zero", "no default");
  fs.durationVar(&settle, "settle", "a wait");
  fs.durationVar(&none, "none", "no default");
  fs.boolVar(&on, "on", "a switch");
  fs.boolVar(&off, "off", "no default");
  fs.func("link", "publish at PATH", {"PATH", "/dev/x"}, [](std::string_view) { return Error(); });
  fs.func("noise", "add noise", {}, [](std::string_view) { return Error(); });
  // A string default is quoted, while a number, a duration, a boolean and a func flag's default
  // text are printed bare. Boolean flags show no value name.
  EXPECT_EQ(fs.listing(),
            "  -text string\n    \ta text (default \"a b\")\n"
            "  -empty string\n    \tno default\n"
            "  -five int\n    \ta number (default 5)\n"
            "  -zero int\n    \tno default\n"
            "  -settle duration\n    \ta wait (default 4s)\n"
            "  -none duration\n    \tno default\n"
            "  -on\n    \ta switch (default true)\n"
            "  -off\n    \tno default\n"
            "  -link PATH\n    \tpublish at PATH (default /dev/x)\n"
            "  -noise\n    \tadd noise\n");
}

// The prefix picks the base: 0x, 0o and 0b in either case, or a plain leading 0 for octal, so 017
// is 8 + 7 = 15. An underscore may stand between digits or after a prefix, but not first, last or
// doubled.
TEST(ParseInt64, BaseZeroRules) {
  struct Case {
    std::string text;
    std::int64_t value;  // when err is empty
    Error err;
  };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::vector<Case> cases = {
      {"0", 0, {}},
      {"-0", 0, {}},
      {"+17", 17, {}},
      {"0x1F", 31, {}},
      {"0XfF", 255, {}},
      {"0O17", 15, {}},
      {"0B11", 3, {}},
      {"017", 15, {}},
      {"0_17", 15, {}},
      {"0x_1F", 31, {}},
      {"1_000_000", 1000000, {}},
      {"-0b1_0", -2, {}},
      {"9223372036854775807", max, {}},
      {"-9223372036854775808", min, {}},
      {"0x7fffffffffffffff", max, {}},
      {"0x8000000000000000", 0, ErrIntRange},
      {"-9223372036854775809", 0, ErrIntRange},
      {"99999999999999999999999", 0, ErrIntRange},
      {"-99999999999999999999999", 0, ErrIntRange},
      {"", 0, ErrIntSyntax},
      {"-", 0, ErrIntSyntax},
      {"+-1", 0, ErrIntSyntax},
      {"0x", 0, ErrIntSyntax},
      {"0b", 0, ErrIntSyntax},
      {"08", 0, ErrIntSyntax},
      {"0b102", 0, ErrIntSyntax},
      {"1a", 0, ErrIntSyntax},
      {"_1", 0, ErrIntSyntax},
      {"1_", 0, ErrIntSyntax},
      {"1__0", 0, ErrIntSyntax},
      {"0x_", 0, ErrIntSyntax},
      {" 1", 0, ErrIntSyntax},
      {"1 ", 0, ErrIntSyntax},
      {"1.0", 0, ErrIntSyntax},
  };
  for (const auto& c : cases) {
    Result<std::int64_t> got = parseInt64(c.text);
    if (c.err) {
      // An unexpected success is turned into an empty Error, so it shows up as a mismatch and
      // error() is not called on a result that holds a value.
      EXPECT_EQ(got ? Error() : got.error(), c.err) << '"' << c.text << '"';
    } else {
      // No case expects -1, so a failed parse cannot pass as the wanted value.
      EXPECT_EQ(got.value_or(-1), c.value) << '"' << c.text << '"';
    }
  }
}

TEST(FlagSet, ParseAgainStartsFromTheNewArguments) {
  TableFlags f;
  ASSERT_FALSE(f.fs.parse({"-config", "a", "rest"}));
  EXPECT_THAT(f.fs.args(), ::testing::ElementsAre("rest"));
  ASSERT_FALSE(f.fs.parse({"-relay", "heater"}));
  EXPECT_TRUE(f.fs.args().empty());
  // The second parse replaces the leftover arguments but does not reset flags it was not given, so
  // config keeps "a" from the first.
  EXPECT_EQ(f.config, "a");
  EXPECT_EQ(f.relay, "heater");
}

// A command of flags alone: what is left after them is named in the error;
// a flag's own error comes first.
TEST(FlagSet, FlagsAloneLeaveNoArguments) {
  // In the third row "--" ends the flags, so -relay and x are left over and reported instead of
  // being parsed.
  const struct {
    std::vector<std::string> args;
    std::string wantErr;
  } rows[] = {
      {{"-config", "a"}, ""},
      {{"-config", "a", "rest"}, "unexpected arguments: [rest]"},
      {{"-config", "a", "--", "-relay", "x"}, "unexpected arguments: [-relay x]"},
      {{"-nosuch", "rest"}, "flag provided but not defined: -nosuch"},
  };
  for (const auto& r : rows) {
    TableFlags f;
    const Error err = f.fs.parseFlagsAlone(r.args);
    EXPECT_EQ(err ? err.text() : "", r.wantErr) << listForm(r.args);
  }
  // An empty list is not an error.
  EXPECT_FALSE(unexpectedArguments({}));
}

}  // namespace
}  // namespace base
