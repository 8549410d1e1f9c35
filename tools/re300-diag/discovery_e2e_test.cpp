// What helps a technician find their way, end to end: --version, a
// suggestion for a mistyped subcommand, names and enum values by their
// beginning or short form, flags after the request, and -watch lines that
// split into name=value pairs under stamps of one width.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testing/run_process.h"
#include "testing/sim_fixture.h"

namespace {

using testsupport::builtProgram;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::runProcess;
using testsupport::SimCard;

// Starts a program without a simulated card, for the cases that are settled by the arguments
// alone.
ProcessResult run(const std::string& program, std::vector<std::string> args) {
  ProcessOptions o;
  o.args = std::move(args);
  return runProcess(builtProgram(program), o);
}

// The package's version: the changelog's first line, "envobench (VERSION) ...".
std::string packageVersion() {
  std::ifstream f(std::string(ENVOBENCH_SOURCE_DIR) + "/packaging/changelog");
  std::string first;
  std::getline(f, first);
  const std::size_t open = first.find('(');
  // With a first line of "envobench (1.2) x", open is 10 and the closing bracket is at 14, so 14 -
  // 10 - 1 = 3 characters are taken: "1.2". If the changelog can't be read, both searches give
  // npos, the unsigned sums wrap round, and the result is an empty string instead of an exception.
  return first.substr(open + 1, first.find(')') - open - 1);
}

// Returns only lines ended by a newline: "a\nb" gives just "a". Output cut off in the middle of a
// line is therefore not judged as if it were whole.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

// The words of a line split at blanks outside double quotes.
std::vector<std::string> words(const std::string& line) {
  // Starting with one empty word means the result is never empty, so front() is valid even for an
  // empty line. Two blanks in a row give an empty word, which the name=value check then rejects.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ' && !quoted) {
      out.emplace_back();
      continue;
    }
    // Quotes and backslashes stay in the word, so a caller can still see whether a value was
    // quoted: a b="c d" gives a and b="c d".
    out.back() += line[i];
    // Inside quotes a backslash takes the next character with it, so an escaped quote does not end
    // the quoted part.
    if (line[i] == '\\' && quoted && i + 1 < line.size()) {
      out.back() += line[++i];
    } else if (line[i] == '"') {
      quoted = !quoted;
    }
  }
  return out;
}

TEST(DiagDiscovery, VersionOfEachProgram) {
  // An unreadable changelog stops the test here, before an empty version is compared with the
  // programs' output.
  ASSERT_FALSE(packageVersion().empty());
  for (const auto& [program, flag] : std::vector<std::pair<std::string, std::string>>{
           {"re300-diag", "--version"}, {"re300-diag", "-version"}, {"re300-sim", "--version"},
           {"re300-sim", "-version"}}) {
    const ProcessResult r = run(program, {flag});
    EXPECT_EQ(r.exitStatus, 0) << program << " " << flag << ": " << r.err;
    EXPECT_EQ(r.out, program + " " + packageVersion() + "\n") << program << " " << flag;
    EXPECT_EQ(r.err, "");
  }
  // The version is no flag of envobench: its entry knows five commands only.
  const ProcessResult r = run("envobench", {"--version"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.err.starts_with("envobench: unknown command \"--version\": use: envobench ")) << r.err;
}

TEST(DiagDiscovery, AMistypedSubcommandNamesTheNearOnes) {
  // A changed letter, a missing letter and a wrong case each get a suggestion; a word near nothing
  // gets the usage text instead.
  for (const auto& [typed, want] : std::vector<std::pair<std::string, std::string>>{
           {"reed", "re300-diag: unknown subcommand \"reed\"; did you mean read?\n"},
           {"lst", "re300-diag: unknown subcommand \"lst\"; did you mean list?\n"},
           {"Info", "re300-diag: unknown subcommand \"Info\"; did you mean info?\n"},
           {"xyzzy", "re300-diag: unknown subcommand \"xyzzy\": use: re300-diag list [-json] | "},
       }) {
    const ProcessResult r = run("re300-diag", {typed, "-port", "/nowhere"});
    EXPECT_EQ(r.exitStatus, 1) << typed;
    EXPECT_EQ(r.out, "");
    // The three suggestions are matched up to their newline, while the xyzzy entry stops inside
    // the usage text, whose remainder is left open.
    EXPECT_TRUE(r.err.starts_with(want)) << r.err;
  }
}

TEST(DiagDiscovery, BeginningsShortEnumNamesAndFlagsAfterTheRequest) {
  // One card serves all the runs below, so its request log at the end covers accepted and refused
  // commands together.
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  // The card's configuration comes first (-config), the rest after it.
  const ProcessResult temp = card.runProgram("re300-diag", "read", {"temp", "ch=2", "-json"});
  EXPECT_EQ(temp.exitStatus, 0) << temp.err;
  EXPECT_TRUE(temp.out.starts_with("{\"request\":{\"pid\":1,\"name\":\"GetTemperatureRequest\"")) << temp.out;

  const ProcessResult relay = card.runProgram("re300-diag", "read", {"drivestatus", "type=relay", "-timeout", "5s"});
  EXPECT_EQ(relay.exitStatus, 0) << relay.err;
  EXPECT_TRUE(relay.out.starts_with("GetDriveStatusRequest { type: DRIVE_TYPE_RELAY }\n")) << relay.out;

  // The name may also leave off just its Request ending, and fan is enough to select FAN_SPEED.
  const ProcessResult fan = card.runProgram("re300-diag", "read", {"GetDriveStatus", "type=fan"});
  EXPECT_EQ(fan.exitStatus, 0) << fan.err;
  EXPECT_TRUE(fan.out.starts_with("GetDriveStatusRequest { type: DRIVE_TYPE_FAN_SPEED }\n")) << fan.out;

  // Refused before anything is sent.
  const ProcessResult sys = card.runProgram("re300-diag", "read", {"sys"});
  EXPECT_EQ(sys.exitStatus, 1);
  EXPECT_EQ(sys.err,
            "re300-diag: request \"sys\" is ambiguous; it begins: GetSystemConfigRequest, GetSystemAddressRequest, "
            "GetSystemInfoRequest\n");
  const ProcessResult drive = card.runProgram("re300-diag", "read", {"drivestatus", "type=DRIVE_TYPE_"});
  EXPECT_EQ(drive.exitStatus, 1);
  EXPECT_EQ(drive.err,
            "re300-diag: field type of GetDriveStatusRequest: \"DRIVE_TYPE_\" is ambiguous; it begins: fan_speed, "
            "luminance, relay\n");
  // A negative number after the request is no flag; -- ends the flags.
  const ProcessResult dashes = card.runProgram("re300-diag", "read", {"temp", "--", "-json"});
  EXPECT_EQ(dashes.exitStatus, 1);
  EXPECT_EQ(dashes.err, "re300-diag: \"-json\" is not FIELD=VALUE\n");
  const ProcessResult unknown = card.runProgram("re300-diag", "read", {"temp", "-jsn"});
  EXPECT_EQ(unknown.err, "re300-diag: flag provided but not defined: -jsn\n");

  ASSERT_EQ(card.stop(), "");
  std::vector<int> sent;
  for (const auto& q : card.requests()) sent.push_back(q.cmd);
  // One temperature request and two drive status requests: the four refused commands left nothing
  // in the log.
  EXPECT_EQ(sent, (std::vector<int>{1, 35, 35}));
}

TEST(DiagDiscovery, InfoWatchLinesSplitIntoPairsUnderStampsOfOneWidth) {
  // A reading marked not valid says so in words, with blanks.
  SimCard card({"-invalid", "temperature"});
  ASSERT_EQ(card.startError(), "");
  ProcessOptions o;
  // The interrupt is what ends the watch, and the exit status of 0 expected below makes that a
  // normal end.
  o.signal = SIGINT;
  o.signalWhen = [&card] { return card.requestsSoFar().size() >= 16; };  // three polls printed
  const ProcessResult r = card.runProgram("re300-diag", "info", {"-watch", "20ms"}, o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<std::string> got = lines(r.out);
  // Without this, empty output would skip the loop and pass.
  ASSERT_GE(got.size(), 2u) << r.out;
  // The width is fixed by three decimals, trailing zeros included, and a numeric offset: UTC has
  // to appear as +00:00, since a Z would not match.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
  for (const std::string& line : got) {
    const std::vector<std::string> w = words(line);
    EXPECT_TRUE(std::regex_match(w.front(), stamp)) << w.front();
    // Set afresh for each line, so a line that lacks the temperature field fails as well.
    bool invalid = false;
    // Word 0 is the stamp, the one word without a name.
    for (std::size_t i = 1; i < w.size(); ++i) {
      // The first equals sign divides the pair, so a value may hold more of them; a position of 0
      // would mean an empty name.
      const std::size_t eq = w[i].find('=');
      EXPECT_TRUE(eq != std::string::npos && eq > 0) << "not name=value: " << w[i] << "\nin " << line;
      // "... not valid: ..." holds blanks: quoted.
      if (w[i].starts_with("status.temperature[0]=")) {
        invalid = w[i].starts_with("status.temperature[0]=\"") && w[i].find("not valid") != std::string::npos;
      }
    }
    EXPECT_TRUE(invalid) << line;
  }
  ASSERT_EQ(card.stop(), "");
}

}  // namespace
