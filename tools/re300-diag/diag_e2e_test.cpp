// re300-diag end to end: the built program against the simulated card over a
// pseudo-terminal and the real serial transport. The card's request log tells
// what was sent: only read identifiers, and nothing at all for a refused read.
#include <gtest/gtest.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "internal/re300/command_ids.h"
#include "tools/envobench/testing/run_process.h"
#include "tools/envobench/testing/sim_fixture.h"

namespace {

namespace pb = google::protobuf;
using envobench::testing::builtProgram;
using envobench::testing::ProcessOptions;
using envobench::testing::ProcessResult;
using envobench::testing::runProcess;
using envobench::testing::SimCard;

ProcessResult diag(const SimCard& card, const std::string& subcommand, const std::vector<std::string>& args) {
  return card.runProgram("re300-diag", subcommand, args);
}

// A failure is one line on standard error, behind the program's name.
void expectOneLineError(const ProcessResult& r, const std::string& want) {
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "re300-diag: " + want + "\n");
}

pb::Value parsedJSON(const std::string& text) {
  pb::Value v;
  EXPECT_TRUE(pb::util::JsonStringToMessage(text, &v).ok()) << text;
  return v;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

TEST(DiagList, EveryAllowlistedIdentifierInOrder) {
  ProcessOptions o;
  o.args = {"list"};
  const ProcessResult text = runProcess(builtProgram("re300-diag"), o);
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  const std::vector<std::string> got = lines(text.out);
  ASSERT_EQ(got.size(), re300::diagnosticReadOnlyPIDs.size());
  EXPECT_EQ(got.front(), "1 GetTemperatureRequest GetTemperatureResponse");
  EXPECT_EQ(got[13], "67 GetControlCardStatusRequest GetControlCardStatusResponse");
  EXPECT_EQ(got[25], "517 (no schema message)");
  EXPECT_EQ(got[26], "1025 GetSystemInfoRequest GetSystemInfoResponse");
  EXPECT_EQ(got.back(), "1162 (no schema message)");

  o.args = {"list", "-json"};
  const ProcessResult json = runProcess(builtProgram("re300-diag"), o);
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  const pb::Value v = parsedJSON(json.out);
  ASSERT_EQ(v.list_value().values_size(), 28);
  const auto& first = v.list_value().values(0).struct_value().fields();
  EXPECT_EQ(first.at("pid").number_value(), 1);
  EXPECT_EQ(first.at("response").string_value(), "GetTemperatureResponse");
  EXPECT_EQ(v.list_value().values(25).struct_value().fields().at("request").kind_case(), pb::Value::kNullValue);
}

TEST(DiagUsage, MissingOrUnknownSubcommand) {
  const std::string use =
      "use: re300-diag list [-json] | read -config agent.yaml [-json] NAME|ID [FIELD=VALUE ...] | "
      "info -config agent.yaml [-json]";
  ProcessOptions o;
  expectOneLineError(runProcess(builtProgram("re300-diag"), o), use);
  o.args = {"status"};
  expectOneLineError(runProcess(builtProgram("re300-diag"), o), "unknown subcommand \"status\": " + use);
  o.args = {"read", "-config"};
  expectOneLineError(runProcess(builtProgram("re300-diag"), o), "flag needs an argument: -config");
}

TEST(DiagRead, EveryAllowlistedIdentifierIsReadOnce) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  std::vector<int> want;
  for (std::int32_t pid : re300::diagnosticReadOnlyPIDs) {
    for (const char* form : {"text", "json"}) {
      std::vector<std::string> args;
      if (std::string(form) == "json") args.push_back("-json");
      args.push_back(std::to_string(pid));
      const ProcessResult r = diag(card, "read", args);
      EXPECT_EQ(r.exitStatus, 0) << pid << " " << form << ": " << r.err;
      EXPECT_EQ(r.err, "") << pid;
      if (std::string(form) == "json") parsedJSON(r.out);
      want.push_back(pid);
    }
  }
  ASSERT_EQ(card.stop(), "");
  std::vector<int> sent;
  for (const auto& r : card.requests()) {
    sent.push_back(r.cmd);
    EXPECT_EQ(r.outcome, "answered") << r.cmd;
  }
  EXPECT_EQ(sent, want);
}

TEST(DiagRead, PrintsTheResponseByNameInTextAndJSON) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  const ProcessResult text = diag(card, "read", {"GetTemperatureRequest", "ch=2"});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with("temperature: ")) << text.out;
  EXPECT_NE(text.out.find("\nis_valid: true\n"), std::string::npos) << text.out;

  const ProcessResult json = diag(card, "read", {"-json", "GetTemperatureRequest", "ch=2"});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  const pb::Value response = parsedJSON(json.out);
  const auto& fields = response.struct_value().fields();
  EXPECT_TRUE(fields.at("is_valid").bool_value()) << "the schema's field names: " << json.out;

  const ProcessResult drive = diag(card, "read", {"GetDriveStatusRequest", "type=DRIVE_TYPE_RELAY"});
  EXPECT_EQ(drive.exitStatus, 0) << drive.err;

  const ProcessResult raw = diag(card, "read", {"517"});
  EXPECT_EQ(raw.exitStatus, 0) << raw.err;
  EXPECT_EQ(raw.out, "524503002a\n");
  const ProcessResult rawJSON = diag(card, "read", {"-json", "1162"});
  EXPECT_EQ(rawJSON.exitStatus, 0) << rawJSON.err;
  const pb::Value payload = parsedJSON(rawJSON.out);
  EXPECT_EQ(payload.struct_value().fields().at("payload_hex").string_value(), "04620001");

  ASSERT_EQ(card.stop(), "");
  std::vector<std::string> trace = card.trace();
  ASSERT_EQ(trace.size(), 5u);
  EXPECT_EQ(trace[0], "1 ch=2 answered");
  EXPECT_EQ(trace[1], "1 ch=2 answered");
  EXPECT_EQ(trace[2], "35 type=DRIVE_TYPE_RELAY answered");
  EXPECT_EQ(card.requests()[3].cmd, 517);
  EXPECT_EQ(card.requests()[4].cmd, 1162);
}

TEST(DiagRead, RefusedReadsSendNothing) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{"69"}, "PID 69 is not in the read-only diagnostic allowlist"},
           {{"71"}, "PID 71 is not in the read-only diagnostic allowlist"},
           {{"19"}, "PID 19 is not in the read-only diagnostic allowlist"},
           {{"SetPowerRelayDriveStatusRequest", "status=false"},
            "PID 69 is not in the read-only diagnostic allowlist"},
           {{"68"}, "PID 68 is not in the read-only diagnostic allowlist"},
           {{"GetTemperatureResponse"}, "PID 2 is not in the read-only diagnostic allowlist"},
           {{"0"}, "PID 0 is not in the read-only diagnostic allowlist"},
           {{"GetTempratureRequest"},
            "unknown request \"GetTempratureRequest\"; closest allowlisted: GetTemperatureRequest, "
            "GetLuminanceRequest, GetMesterShareRequest"},
           {{"GetTemperatureRequest", "channel=1"}, "GetTemperatureRequest has no field \"channel\"; its fields: ch"},
           {{"GetTemperatureRequest", "ch=hot"}, "field ch of GetTemperatureRequest: \"hot\" does not parse as int32"},
           {{}, "read needs a request NAME or ID"},
       }) {
    expectOneLineError(diag(card, "read", c.args), c.want);
  }
  ASSERT_EQ(card.stop(), "");
  EXPECT_TRUE(card.requests().empty()) << card.trace().front();
}

TEST(DiagInfo, TheWholeReadingsModelInTextAndJSON) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  const ProcessResult text = diag(card, "info", {});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  for (const char* row : {"system.device_name ", "system.parameter_version ", "parameters.fan_start_temperature ",
                          "power.worked_time ", "status.temperature[0] ", "status.door[0] ", "status.glass[0] ",
                          "status.vibration[0] ", "status.relay_power ", "status.fan_pwm[1] "}) {
    EXPECT_NE(("\n" + text.out).find(std::string("\n") + row), std::string::npos) << row << "\n" << text.out;
  }
  EXPECT_NE(text.out.find(" invalid\n"), std::string::npos) << "the second temperature channel\n" << text.out;
  EXPECT_NE(text.out.find(" closed\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" intact\n"), std::string::npos) << text.out;

  const ProcessResult json = diag(card, "info", {"-json"});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  const pb::Value whole = parsedJSON(json.out);
  const auto& sections = whole.struct_value().fields();
  for (const char* s : {"system", "parameters", "power", "smoke", "status"}) EXPECT_TRUE(sections.contains(s)) << s;
  const auto& status = sections.at("status").struct_value().fields();
  EXPECT_EQ(status.at("temperature").list_value().values(1).kind_case(), pb::Value::kNullValue);
  EXPECT_EQ(status.at("glass").list_value().values(0).string_value(), "intact");
  ASSERT_EQ(card.stop(), "");
}

TEST(DiagSafety, EverySubcommandSendsOnlyReads) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  (void)diag(card, "list", {});
  (void)diag(card, "info", {});
  (void)diag(card, "info", {"-json"});
  (void)diag(card, "read", {"GetSystemConfigRequest"});
  (void)diag(card, "read", {"-json", "GetSlaveShareRequest", "address=0"});
  (void)diag(card, "read", {"69"});
  ASSERT_EQ(card.stop(), "");
  ASSERT_FALSE(card.requests().empty());
  std::set<int> sent;
  for (const auto& r : card.requests()) {
    EXPECT_TRUE(re300::diagnosticReadOnlyPIDs.contains(r.cmd)) << r.cmd;
    sent.insert(r.cmd);
  }
  EXPECT_EQ(sent, (std::set<int>{21, 47, 67, 89, 103}));
  SimCard untouched;
  ASSERT_EQ(untouched.startError(), "");
  ASSERT_EQ(untouched.stop(), "");
  EXPECT_EQ(card.relays(), untouched.relays()) << "the relays as a card that was sent nothing";
}

TEST(DiagFaults, TimeOutRejectionAndVanishedCardGiveOneLine) {
  {
    SimCard card({"-drop", "47"});
    ASSERT_EQ(card.startError(), "");
    const ProcessResult r = diag(card, "info", {});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("re300-diag: ")) << r.err;
    EXPECT_NE(r.err.find("deadline"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  {
    SimCard card({"-reject", "103"});
    ASSERT_EQ(card.startError(), "");
    expectOneLineError(diag(card, "read", {"GetPowerSupplyRequest"}),
                       "RE300 rejected GetPowerSupplyRequest (PID 103)");
    // info reads the power supply as the client does: a false result is no
    // error, the readings show as they read.
    const ProcessResult info = diag(card, "info", {});
    EXPECT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_NE(info.out.find("\npower.main_voltage "), std::string::npos) << info.out;
  }
  {
    SimCard card({"-vanish-after", "1"});
    ASSERT_EQ(card.startError(), "");
    const ProcessResult r = diag(card, "info", {"-json"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("re300-diag: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
