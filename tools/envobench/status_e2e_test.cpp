// status end to end: the built program over the real serial transport
// against the simulated card.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/program_output.h"
#include "testing/sim_fixture.h"

namespace envobench {
namespace {

using testsupport::ProcessResult;
using testsupport::SimCard;
namespace pb = google::protobuf;

// One simulated card and what status must do with it. A member that a case leaves out stays empty,
// so an omitted out or err demands silence on that stream.
struct StatusCase {
  std::string name{};
  std::vector<std::string> sim{};
  std::string out{};
  std::string err{};
  std::vector<std::string> trace{};
};

// GoogleTest prints the case through this when a test fails; without it the parameter would show
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const StatusCase& c) { return os << c.name; }

// The sim flags shape the card. With one relay the heater still has a state, but the power relay
// reads unavailable. Humidity 90 turns the heater relay from open to closed, and fans flagged
// invalid keep their 600 and 582 rpm. A dropped request 67 ends in a timeout while waiting for its
// answer, PID 68, and no status line is printed.
const std::vector<StatusCase> statusCases = {
    {.name = "TwoRelaysTwoFans",
     .out = "status: relay_power=closed relay_heater=open fan_rpm=[600 582] fan_pwm=[20 20]\n",
     .trace = {"67 answered"}},
    {.name = "InvalidFanReadingsStillShowTheirValues",
     .sim = {"-invalid", "fans", "-humidity", "90"},
     .out = "status: relay_power=closed relay_heater=closed fan_rpm=[600 582] fan_pwm=[20 20]\n",
     .trace = {"67 answered"}},
    {.name = "OneRelayNoFans",
     .sim = {"-relays", "1", "-fans", "0"},
     .out = "status: relay_power=unavailable relay_heater=open fan_rpm=[] fan_pwm=[]\n",
     .trace = {"67 answered"}},
    {.name = "NoRelays",
     .sim = {"-relays", "0", "-fans", "1"},
     .out = "status: relay_power=unavailable relay_heater=unavailable fan_rpm=[600] fan_pwm=[20]\n",
     .trace = {"67 answered"}},
    {.name = "NoisyLineBytewiseAnswer",
     .sim = {"-noise", "-bytewise", "-byte-gap", "1ms"},
     .out = "status: relay_power=closed relay_heater=open fan_rpm=[600 582] fan_pwm=[20 20]\n",
     .trace = {"67 answered"}},
    {.name = "NeverAnswered",
     .sim = {"-drop", "67"},
     .err = "envobench: awaiting PID 68: context deadline exceeded\n",
     .trace = {"67 dropped"}},
};

class StatusEndToEnd : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusEndToEnd, PrintsOneLineOrTheReadsError) {
  const StatusCase& c = GetParam();
  // Without lag and noise the fan readings are exact, so the whole line can be compared as text.
  std::vector<std::string> sim = {"-fan-lag", "0", "-fan-noise", "0"};
  sim.insert(sim.end(), c.sim.begin(), c.sim.end());
  SimCard card(sim);
  ASSERT_EQ(card.startError(), "");
  ProcessResult r = card.run("status", {});
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  // The expected error text decides the exit status as well: 1 when a case has one, 0 when it has
  // none.
  EXPECT_EQ(r.exitStatus, c.err.empty() ? 0 : 1);
  // The card is stopped before its trace is compared. The trace must hold a single entry even when
  // the request is dropped, so a retry would fail the case.
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.trace(), c.trace);
}

INSTANTIATE_TEST_SUITE_P(Cards, StatusEndToEnd, ::testing::ValuesIn(statusCases),
                         [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// A missing device surfaces as an error of writing request 67, not as a separate error of opening
// the port.
TEST(StatusEndToEnd, ADeviceThatIsNotThereFailsTheFirstWrite) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  const std::string gone = (card.dir() / "gone.yaml").string();
  {
    // The inner block closes the stream, and so flushes the file, before the program reads it.
    std::ofstream cfg(gone);
    cfg << "re300:\n  mode: serial\n  port: " << (card.dir() / "ttyGONE").string() << "\n";
  }
  // The later -config wins.
  ProcessResult r = card.run("status", {"-config", gone});
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.out, "");
  // Only the failed request and the name of the missing port are fixed; the rest of the message is
  // left open.
  EXPECT_TRUE(r.err.starts_with("envobench: write PID 67: ")) << r.err;
  EXPECT_NE(r.err.find("ttyGONE"), std::string::npos) << r.err;
  EXPECT_EQ(r.exitStatus, 1);
  ASSERT_EQ(card.stop(), "");
  // The simulated card was running all the while on its own device, so an empty list shows that
  // the program did not turn to it instead.
  EXPECT_TRUE(card.requests().empty());
}

// A frame trace that cannot be written (a full file system) is a warning
// on standard error; the command's own result stays what it is.
TEST(StatusEndToEnd, ATraceThatCannotBeWrittenIsAWarning) {
  SimCard card({"-fan-lag", "0", "-fan-noise", "0"});
  ASSERT_EQ(card.startError(), "");
  testsupport::ProcessOptions opts;
  // /dev/full can be opened, but writing to it fails with ENOSPC, which gives a full file system
  // without filling one.
  opts.env = testsupport::environWith({"ENVOBENCH_TRACE=/dev/full"});
  ProcessResult r = card.run("status", {}, opts);
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.out, "status: relay_power=closed relay_heater=open fan_rpm=[600 582] fan_pwm=[20 20]\n");
  EXPECT_EQ(r.err, "envobench: warning: ENVOBENCH_TRACE: write trace: No space left on device\n");
  EXPECT_EQ(r.exitStatus, 0);
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.trace(), (std::vector<std::string>{"67 answered"}));
}

// The configuration names the card's real device. Had the command used the port before checking
// the mode, the card would have recorded a request.
TEST(StatusEndToEnd, AConfigurationForTheMockLinkTouchesNoPort) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  const std::string mock = (card.dir() / "mock.yaml").string();
  {
    std::ofstream cfg(mock);
    cfg << "re300:\n  mode: mock\n  port: " << card.device() << "\n";
  }
  ProcessResult r = card.run("status", {"-config", mock});
  EXPECT_EQ(r.err, "envobench: re300.mode must be \"serial\"\n");
  EXPECT_EQ(r.exitStatus, 1);
  ASSERT_EQ(card.stop(), "");
  EXPECT_TRUE(card.requests().empty());
}

// A configuration the agent refuses stops the command before the port is
// opened, with the agent's message: escapes mean their code points, and a
// URL's user information is hidden.
TEST(StatusEndToEnd, ARefusedConfigurationTouchesNoPort) {
  struct Case {
    std::string yaml;
    std::string err;
  };
  // In the first case the C++ literal yields the YAML escape \_, a no-break space, and an id of
  // nothing else counts as unset. In the second the ws scheme is refused, and the part of the URL
  // before the @ comes out as xxxxx.
  const Case cases[] = {
      {"totem_id: \"\\_\"\n", "envobench: totem_id must be set: it identifies this totem to the platform\n"},
      {"platform:\n  transport: mqtt\n  device_id: d1\n"
       "  mqtt: {broker_url: 'ws://u:s3cret@b', client_id: c1, username: u, password: s3cret}\n",
       "envobench: platform.mqtt.broker_url \"ws://xxxxx@b\" must be an mqtt(s) or tcp/ssl URL\n"},
  };
  // One card serves both cases, so the check for requests after the loop covers both runs.
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  const std::string path = (card.dir() / "refused.yaml").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    {
      // The same path is rewritten for each case and closed before the program starts. The case's
      // YAML follows a serial re300 section that names the real device, so the refusal comes from
      // the added part.
      std::ofstream cfg(path, std::ios::trunc);
      cfg << "re300:\n  mode: serial\n  port: " << card.device() << "\n" << c.yaml;
    }
    ProcessResult r = card.run("status", {"-config", path});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitStatus, 1);
  }
  ASSERT_EQ(card.stop(), "");
  EXPECT_TRUE(card.requests().empty());
}

// status -json against its schema, docs/status.schema.json, validated by
// python3-jsonschema (Draft 2020-12): the schema itself must be valid, and
// the object must hold what the card reported.
struct StatusJsonCase {
  std::string name;
  std::vector<std::string> sim;
  std::string heater;
  std::string power;
  std::vector<double> rpm;  // fan 1 first
  // In the order of the fans; true marks a reading as not valid, so a healthy fan is false.
  std::vector<bool> fanFlags;
};

std::ostream& operator<<(std::ostream& os, const StatusJsonCase& c) { return os << c.name; }

// What the validator says about instance under the schema: empty when valid.
std::string schemaComplaint(const std::filesystem::path& instance) {
  testsupport::ProcessOptions o;
  // After -c, sys.argv[1] is the schema and sys.argv[2] the instance. check_schema raises on a
  // broken schema. Errors in the instance are joined by newlines and printed without a final one,
  // so a valid instance prints nothing.
  o.args = {"-c",
            "import json, sys, jsonschema\n"
            "schema = json.load(open(sys.argv[1]))\n"
            "jsonschema.Draft202012Validator.check_schema(schema)\n"
            "errors = [e.message for e in jsonschema.Draft202012Validator(schema).iter_errors(json.load(open(sys.argv[2])))]\n"
            "print('\\n'.join(errors), end='')\n",
            std::string(ENVOBENCH_SOURCE_DIR) + "/docs/status.schema.json", instance.string()};
  const ProcessResult r = testsupport::runProcess("/usr/bin/python3", o);
  // An exception in the script, from a broken schema or a missing jsonschema module, ends it with
  // a non-zero status. Its output is empty then too, and must not pass for a valid instance.
  if (r.exitStatus != 0) return "validator failed: " + r.err;
  return r.out;
}

class StatusJsonEndToEnd : public ::testing::TestWithParam<StatusJsonCase> {};

TEST_P(StatusJsonEndToEnd, PrintsOneObjectThatItsSchemaValidates) {
  const StatusJsonCase& c = GetParam();
  std::vector<std::string> sim = {"-fan-lag", "0", "-fan-noise", "0"};
  sim.insert(sim.end(), c.sim.begin(), c.sim.end());
  SimCard card(sim);
  ASSERT_EQ(card.startError(), "");
  const ProcessResult r = card.run("status", {"-json"});
  ASSERT_EQ(r.failure, "");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
  // The first newline must also be the last character. The assertion above has made sure that
  // there is one, so size() - 1 cannot wrap around.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
  const std::filesystem::path saved = card.dir() / "status.json";
  // The temporary stream is destroyed at the end of this statement, so the file is complete when
  // the validator opens it.
  std::ofstream(saved) << r.out;
  EXPECT_EQ(schemaComplaint(saved), "") << r.out;

  const pb::Value v = testsupport::parsedJSON(r.out);
  const auto& o = v.struct_value().fields();
  EXPECT_EQ(o.at("port").string_value(), card.device());
  const auto& relays = o.at("relays").struct_value().fields();
  EXPECT_EQ(relays.at("heater").struct_value().fields().at("state").string_value(), c.heater);
  EXPECT_EQ(relays.at("power").struct_value().fields().at("state").string_value(), c.power);
  const auto& fans = o.at("fans").list_value().values();
  // A wrong count ends the test here, because the loop below indexes the fans by the expected
  // number.
  ASSERT_EQ(static_cast<std::size_t>(fans.size()), c.rpm.size()) << r.out;
  for (std::size_t i = 0; i < c.rpm.size(); ++i) {
    const auto& speed = fans[static_cast<int>(i)].struct_value().fields().at("speed").struct_value().fields();
    EXPECT_EQ(speed.at("value").number_value(), c.rpm[i]) << "fan " << i + 1;
  }
  // Comparing the lists whole checks their length too: a card without fans must give an empty one.
  std::vector<bool> flags;
  for (const pb::Value& f : o.at("fault_flags").struct_value().fields().at("fan_speed").list_value().values()) {
    flags.push_back(f.bool_value());
  }
  EXPECT_EQ(flags, c.fanFlags);
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.trace(), (std::vector<std::string>{"67 answered"})) << "one status request, as the line's";
}

// In the second case the flags turn true while the speeds stay at 600 and 582: a flagged reading
// is still reported.
INSTANTIATE_TEST_SUITE_P(
    Cards, StatusJsonEndToEnd,
    ::testing::Values(StatusJsonCase{"TwoRelaysTwoFans", {}, "open", "closed", {600, 582}, {false, false}},
                      StatusJsonCase{"FansFlaggedFaulty", {"-invalid", "fans"}, "open", "closed", {600, 582},
                                     {true, true}},
                      StatusJsonCase{"OneRelayNoFans", {"-relays", "1", "-fans", "0"}, "open", "unavailable", {},
                                     {}}),
    [](const ::testing::TestParamInfo<StatusJsonCase>& info) { return info.param.name; });

// A read that fails prints nothing on standard output, with -json as without.
TEST(StatusJsonEndToEnd, AFailedReadPrintsNoObject) {
  SimCard card({"-drop", "67"});
  ASSERT_EQ(card.startError(), "");
  const ProcessResult r = card.run("status", {"-json"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "envobench: awaiting PID 68: context deadline exceeded\n");
  EXPECT_EQ(r.exitStatus, 1);
  ASSERT_EQ(card.stop(), "");
}

}  // namespace
}  // namespace envobench
