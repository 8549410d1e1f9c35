// re300-diag end to end: the built program against the simulated card over a
// pseudo-terminal and the real serial transport. The card's request log tells
// what was sent: only read identifiers, and nothing at all for a refused read.
#include <gtest/gtest.h>
#include <google/protobuf/struct.pb.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "internal/re300/command_ids.h"
#include "testing/program_output.h"
#include "testing/run_process.h"
#include "testing/sim_fixture.h"

namespace {

namespace pb = google::protobuf;
using testsupport::builtProgram;
using testsupport::lines;
using testsupport::parsedJSON;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::runProcess;
using testsupport::SimCard;

// The fixture supplies the link to the card, so callers give neither -port nor -config. diagAlone
// below adds nothing, and there the same kind of read fails for want of a link.
ProcessResult diag(const SimCard& card, const std::string& subcommand, const std::vector<std::string>& args) {
  return card.runProgram("re300-diag", subcommand, args);
}

// A file that cannot be opened reads as an empty string, not as an error, so a caller has to check
// for content before it relies on the text.
std::string readText(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A failure is one line on standard error, behind the program's name.
void expectOneLineError(const ProcessResult& r, const std::string& want) {
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_EQ(r.out, "");
  // The whole of standard error is compared, so a second line, such as the hint after a time-out,
  // fails this check. Tests that expect more than one line compare the text themselves.
  EXPECT_EQ(r.err, "re300-diag: " + want + "\n");
}

// The listing needs no card, so the program runs without a SimCard.
TEST(DiagList, EveryAllowlistedIdentifierInOrder) {
  ProcessOptions o;
  o.args = {"list"};
  const ProcessResult text = runProcess(builtProgram("re300-diag"), o);
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  const std::vector<std::string> got = lines(text.out);
  // An assertion rather than an expectation, because the fixed positions below index into got. The
  // positions follow the ascending order of the identifiers: 67 is the fourteenth, hence got[13].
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
  // The count is written out here, while the text form is compared with the size of the program's
  // own list. A change to the allowlist has to change this number and the set in
  // EverySubcommandSendsOnlyReads as well.
  ASSERT_EQ(v.list_value().values_size(), 28);
  const auto& first = v.list_value().values(0).struct_value().fields();
  EXPECT_EQ(first.at("pid").number_value(), 1);
  EXPECT_EQ(first.at("response").string_value(), "GetTemperatureResponse");
  // Position 25 is PID 517, as in the text form. Where the text says "(no schema message)", the
  // JSON has a null request name, so the member is still there for a reader of the JSON.
  EXPECT_EQ(v.list_value().values(25).struct_value().fields().at("request").kind_case(), pb::Value::kNullValue);
}

TEST(DiagUsage, MissingOrUnknownSubcommand) {
  // The same usage text serves both cases: alone when no subcommand is given, and behind the
  // unknown word when there is one.
  const std::string use =
      "use: re300-diag list [-json] | read [flags] NAME|ID [FIELD=VALUE ...] | info [flags] | dump [flags] | "
      "trace [-json] FILE | describe NAME|ID | help [SUBCOMMAND]";
  ProcessOptions o;
  expectOneLineError(runProcess(builtProgram("re300-diag"), o), use);
  o.args = {"status"};
  expectOneLineError(runProcess(builtProgram("re300-diag"), o), "unknown subcommand \"status\": " + use);
  // The flag is the last argument, so nothing is left to be its value. That is reported before the
  // missing request name, which would otherwise be an error of its own.
  o.args = {"read", "-config"};
  expectOneLineError(runProcess(builtProgram("re300-diag"), o), "flag needs an argument: -config");
}

TEST(DiagHelp, UsageOnRequestOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string start;     // how standard output starts
    std::string contains;  // and a line it holds
  };
  // Help asked for in any of these ways is a success on standard output, with standard error
  // empty. The info case shows that -help wins over the other flags: the port /nowhere is never
  // reported as missing.
  for (const Case& c : std::vector<Case>{
           {{"-h"}, "Usage: re300-diag SUBCOMMAND [flags] [arguments]\n", "\n  re300-diag describe NAME|ID\n"},
           {{"--help"}, "Usage: re300-diag SUBCOMMAND", "\n  re300-diag help [SUBCOMMAND]\n"},
           {{"help"}, "Usage: re300-diag SUBCOMMAND", "\n  re300-diag read [flags] NAME|ID [FIELD=VALUE ...]\n"},
           {{"help", "read"}, "Usage: re300-diag read [flags] NAME|ID [FIELD=VALUE ...]\n", "\n  -port PATH\n"},
           {{"read", "-h"}, "Usage: re300-diag read [flags] NAME|ID [FIELD=VALUE ...]\n", "\n  -usb VID:PID[:SERIAL]\n"},
           {{"info", "-port", "/nowhere", "-help"}, "Usage: re300-diag info [flags]\n", "\n  -timeout DURATION\n"},
           {{"list", "-h"}, "Usage: re300-diag list [-json]\n", "\n  -json\n"},
           {{"describe", "-h"}, "Usage: re300-diag describe NAME|ID\n", "\n  -assignments\n"},
           {{"help", "dump"}, "Usage: re300-diag dump [flags]\n", "\n  -trace FILE\n"},
           {{"trace", "-h"}, "Usage: re300-diag trace [-json] FILE\n", "\n  -json\n"},
           {{"help", "info"}, "Usage: re300-diag info [flags]\n", "\n  -watch DURATION\n"},
       }) {
    ProcessOptions o;
    o.args = c.args;
    const ProcessResult r = runProcess(builtProgram("re300-diag"), o);
    EXPECT_EQ(r.exitStatus, 0) << c.args.front() << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(c.start)) << r.out;
    // The strings looked for begin with a line feed, so they have to stand at the start of a line
    // after the first and cannot match in the middle of some sentence.
    EXPECT_NE(r.out.find(c.contains), std::string::npos) << c.contains << " in\n" << r.out;
  }
  ProcessOptions o;
  // Help for a subcommand that does not exist is a failure, unlike the help above: exit status 1
  // and the list of subcommands on standard error.
  o.args = {"help", "status"};
  expectOneLineError(runProcess(builtProgram("re300-diag"), o),
                     "no subcommand \"status\"; the subcommands: [list read info dump trace describe help]");
}

TEST(DiagDescribe, FieldsTypesDefaultsEnumValuesAndFlagSenses) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;  // lines the description holds
  };
  // The requests are named by a short form, by the full name in capitals and by number. PID 69 may
  // be described although it may not be read: describing works from the schema, so it succeeds and
  // only says that the request is never sent.
  for (const Case& c : std::vector<Case>{
           {"temperature",
            {"PID 1: on the read-only allowlist", "GetTemperatureRequest (PID 1)", "  ch = 1: required int32, default 0",
             "GetTemperatureResponse (PID 2)", "  is_valid = 2: optional bool, default false"}},
           {"GETAUTORUNENTRYREQUEST",
            {"  condition_type = 2: optional SystemAutoConditionEnum, default AUTO_CONDITIN_LUMINANCE",
             "      values: AUTO_CONDITIN_TEMPERATURE (0), AUTO_CONDITIN_HUMIDITY (1), AUTO_CONDITIN_LUMINANCE (2), "
             "AUTO_CONDITIN_BRIGHTNESS (3), AUTO_CONDITIN_VIBRATE (4), AUTO_CONDITIN_OPENDOOR (5), "
             "AUTO_CONDITIN_GLASS (6), AUTO_CONDITIN_FAN_SPEED (7)"}},
           {"67",
            {"GetControlCardStatusRequest (PID 67): no fields", "  door_valid = 7: repeated bool",
             "      # a fault flag: true marks the reading at that position not valid, false valid; a reading "
             "without a flag is not valid",
             "      # channel 1 (the second) and a value of exactly -20 are never valid"}},
           {"69", {"PID 69: not on the read-only allowlist; re300-diag never sends it"}},
           {"1162", {"no schema message: the response's payload prints in hex"}},
       }) {
    ProcessOptions o;
    o.args = {"describe", c.name};
    const ProcessResult r = runProcess(builtProgram("re300-diag"), o);
    EXPECT_EQ(r.exitStatus, 0) << c.name << ": " << r.err;
    const std::vector<std::string> got = lines(r.out);
    for (const std::string& want : c.lines) {
      // Whole lines are compared, indentation included, so a field line must match exactly. Their
      // order and any further lines are left open, which lets the schema grow without breaking the
      // test.
      EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want << "\nin\n" << r.out;
    }
  }
  ProcessOptions o;
  // The short request name works here too. A field gives one line without a value and then, for an
  // enum, one line for each form of each value, which is why three values make seven lines.
  o.args = {"describe", "-assignments", "drivestatus"};
  const ProcessResult forms = runProcess(builtProgram("re300-diag"), o);
  // Each enum value by the schema's name, then by its short name.
  EXPECT_EQ(forms.out,
            "type=\ntype=DRIVE_TYPE_FAN_SPEED\ntype=DRIVE_TYPE_LUMINANCE\ntype=DRIVE_TYPE_RELAY\n"
            "type=fan_speed\ntype=luminance\ntype=relay\n");
}

TEST(DiagRead, NamesInAnyCaseAndShortForms) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  // Three spellings of one request. The field name is given in capitals once, so that it too is
  // matched without regard to case.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"temperature", "CH=2"}, {"gettemperaturerequest", "ch=2"}, {"GetTemperature", "ch=2"}}) {
    const ProcessResult r = diag(card, "read", args);
    EXPECT_EQ(r.exitStatus, 0) << args.front() << ": " << r.err;
    // The first line of the output repeats the request as the schema spells it, whatever was
    // typed, so the three runs must begin alike.
    EXPECT_TRUE(r.out.starts_with("GetTemperatureRequest { ch: 2 }\n")) << r.out;
  }
  ASSERT_EQ(card.stop(), "");
  // The card's log is the proof that the spellings led to the same request with the same field
  // value. As elsewhere in these tests, trace() and requests() are read after stop(); while a
  // program runs, the signal conditions use requestsSoFar().
  EXPECT_EQ(card.trace(), (std::vector<std::string>{"1 ch=2 answered", "1 ch=2 answered", "1 ch=2 answered"}));
}

TEST(DiagRead, EveryAllowlistedIdentifierIsReadOnce) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  // Collects the identifiers in the order they are read, each one twice: once for the text form
  // and once for JSON.
  std::vector<int> want;
  for (std::int32_t pid : re300::diagnosticReadOnlyPIDs) {
    for (const char* form : {"text", "json"}) {
      std::vector<std::string> args;
      if (std::string(form) == "json") args.push_back("-json");
      // No FIELD=VALUE is given. Even PID 1, whose ch the schema marks as required, has to be
      // readable by its number alone.
      args.push_back(std::to_string(pid));
      const ProcessResult r = diag(card, "read", args);
      EXPECT_EQ(r.exitStatus, 0) << pid << " " << form << ": " << r.err;
      EXPECT_EQ(r.err, "") << pid;
      // The parsed value is not needed here; the call is made so that output which is no JSON
      // shows up.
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
  // Comparing the full sequences, not sets, catches a read that is sent twice, left out or sent
  // out of turn. With 28 identifiers in two forms the card must log 56 requests.
  EXPECT_EQ(sent, want);
}

TEST(DiagRead, PrintsTheResponseByNameInTextAndJSON) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  const ProcessResult text = diag(card, "read", {"GetTemperatureRequest", "ch=2"});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  // The temperature's value is left open; only the request line, the order of the fields and the
  // flag are fixed.
  EXPECT_TRUE(text.out.starts_with("GetTemperatureRequest { ch: 2 }\ntemperature: ")) << text.out;
  EXPECT_NE(text.out.find("\nis_valid: true\n"), std::string::npos) << text.out;

  const ProcessResult json = diag(card, "read", {"-json", "GetTemperatureRequest", "ch=2"});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  // The raw text is compared because the parsed form cannot show the order: a protobuf Struct
  // keeps its members in a map, which has none.
  EXPECT_TRUE(json.out.starts_with("{\"request\":{\"pid\":1,\"name\":\"GetTemperatureRequest\",\"fields\":{\"ch\":2}},"
                                   "\"response\":{\"pid\":2,\"name\":\"GetTemperatureResponse\",\"fields\":{\"temperature\":"))
      << "members in a fixed order: " << json.out;
  const pb::Value response = parsedJSON(json.out);
  const auto& fields = response.struct_value().fields().at("response").struct_value().fields().at("fields");
  // The lookup also settles the spelling. Protobuf's own JSON printer would by default turn
  // is_valid into isValid, and at() would then find nothing.
  EXPECT_TRUE(fields.struct_value().fields().at("is_valid").bool_value()) << "the schema's field names: " << json.out;

  // An enum value is accepted in lower case, and the echoed request shows it as the schema spells
  // it.
  const ProcessResult drive = diag(card, "read", {"GetDriveStatusRequest", "type=drive_type_relay"});
  EXPECT_EQ(drive.exitStatus, 0) << drive.err;
  EXPECT_TRUE(drive.out.starts_with("GetDriveStatusRequest { type: DRIVE_TYPE_RELAY }\n")) << drive.out;

  // PID 517 has no message in the schema, so there are no fields to name: the request prints by
  // its number and the response as a plain hex payload.
  const ProcessResult raw = diag(card, "read", {"517"});
  EXPECT_EQ(raw.exitStatus, 0) << raw.err;
  EXPECT_EQ(raw.out, "PID 517 {}\npayload: 524503002a\n");
  // The JSON form of such a read has null names, and payload_hex in place of fields. The
  // response's PID is still given, one above the request's: 1163 for 1162.
  const ProcessResult rawJSON = diag(card, "read", {"-json", "1162"});
  EXPECT_EQ(rawJSON.exitStatus, 0) << rawJSON.err;
  EXPECT_EQ(rawJSON.out,
            "{\"request\":{\"pid\":1162,\"name\":null},\"response\":{\"pid\":1163,\"name\":null,\"payload_hex\":"
            "\"04620001\"}}\n");

  ASSERT_EQ(card.stop(), "");
  std::vector<std::string> trace = card.trace();
  // Five runs have to give exactly five requests. The assertion also guards the positions used
  // below.
  ASSERT_EQ(trace.size(), 5u);
  EXPECT_EQ(trace[0], "1 ch=2 answered");
  EXPECT_EQ(trace[1], "1 ch=2 answered");
  EXPECT_EQ(trace[2], "35 type=DRIVE_TYPE_RELAY answered");
  // For the two reads without a message only the identifier is compared, since there are no named
  // fields to check.
  EXPECT_EQ(card.requests()[3].cmd, 517);
  EXPECT_EQ(card.requests()[4].cmd, 1162);
}

TEST(DiagRead, EveryFieldOfTheResponseAbsentOnesWithTheirDefault) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  const ProcessResult text = diag(card, "read", {"GetAutoRunEntryRequest", "channel=0"});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  // Each string has a line feed at both ends, so it has to be a whole line. The "# default" mark
  // tells a value filled in from the schema from one the card sent, even where the two would be
  // equal.
  for (const char* line : {"\nenable: false  # default\n", "\ncondition_type: AUTO_CONDITIN_LUMINANCE  # default\n",
                           "\ncondition_ch_mask: 0xffffffff  # default\n", "\ndrive_max: 1  # default\n"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
  }
  // The same request as above, now by its number, 51.
  const ProcessResult json = diag(card, "read", {"-json", "51", "channel=0"});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  const pb::Value v = parsedJSON(json.out);
  const auto& response = v.struct_value().fields().at("response").struct_value().fields();
  EXPECT_EQ(response.at("fields").struct_value().fields().at("condition_type").string_value(), "AUTO_CONDITIN_LUMINANCE");
  // JSON has no comments to carry the mark, so the defaults stand among the fields and the names
  // of those not sent are listed under absent. The list starts with enable and has nine names.
  EXPECT_EQ(response.at("absent").list_value().values(0).string_value(), "enable");
  EXPECT_EQ(response.at("absent").list_value().values_size(), 9);

  const ProcessResult system = diag(card, "read", {"47"});
  EXPECT_NE(system.out.find("\ndevice_uuid: 52453330300053494d000001\n"), std::string::npos) << "bytes in hex\n"
                                                                                                << system.out;
  // The hex form has to be the same in both subcommands, so that an identifier copied from one can
  // be searched for in the other. The line feed at the end makes it the last thing on its row.
  const ProcessResult info = diag(card, "info", {});
  EXPECT_NE(info.out.find(" 52453330300053494d000001\n"), std::string::npos) << "the same in info\n" << info.out;
  ASSERT_EQ(card.stop(), "");
}

// Each case has to fail with one line and exit status 1 before the card sees anything. The empty
// request log at the end covers all of the cases at once, so it does not say which one sent
// something.
TEST(DiagRead, RefusedReadsSendNothing) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The cases also fix which check comes first. The identifier is resolved, then held against the
  // allowlist, and only then are fields or a configuration looked at. A name and a hexadecimal
  // number lead to the same refusal as the decimal one: 0x45 is 4 * 16 + 5 = 69.
  for (const Case& c : std::vector<Case>{
           {{"69"}, "PID 69 is not in the read-only diagnostic allowlist"},
           {{"71"}, "PID 71 is not in the read-only diagnostic allowlist"},
           {{"19"}, "PID 19 is not in the read-only diagnostic allowlist"},
           {{"SetPowerRelayDriveStatusRequest", "status=false"},
            "PID 69 is not in the read-only diagnostic allowlist"},
           {{"68"},
            "GetControlCardStatusResponse (PID 68) is a response: read its request, GetControlCardStatusRequest "
            "(PID 67)"},
           {{"GetTemperatureResponse"},
            "GetTemperatureResponse (PID 2) is a response: read its request, GetTemperatureRequest (PID 1)"},
           {{"0"}, "PID 0 is not in the read-only diagnostic allowlist"},
           {{"GetTempratureRequest"},
            "unknown request \"GetTempratureRequest\"; closest allowlisted: GetTemperatureRequest"},
           {{"GetTemperatureRequest", "channel=1"}, "GetTemperatureRequest has no field \"channel\"; its fields: ch"},
           {{"GetTemperatureRequest", "ch=hot"}, "field ch of GetTemperatureRequest: \"hot\" does not parse as int32"},
           {{}, "read needs a request NAME or ID"},
           // The allowlist comes before the fields and the configuration.
           {{"SetSystemConfigRequest", "log_period=-1"}, "PID 49 is not in the read-only diagnostic allowlist"},
           {{"-config", "/nonexistent.yaml", "69"}, "PID 69 is not in the read-only diagnostic allowlist"},
           {{"0x45"}, "PID 69 is not in the read-only diagnostic allowlist"},
           // Numbers get no name suggestions.
           {{"1e3"}, "identifier \"1e3\" is not a whole number (decimal, or hexadecimal behind 0x)"},
           {{"0x1g"}, "identifier \"0x1g\" is not a whole number (decimal, or hexadecimal behind 0x)"},
           {{""}, "the request name is empty; re300-diag list shows what can be read"},
           {{"GetDriveStatusRequest", "type=DRIVE_TYPE_RELAX"},
            "field type of GetDriveStatusRequest: \"DRIVE_TYPE_RELAX\" is not a value of DriveTypeEnum; its values: "
            "DRIVE_TYPE_FAN_SPEED (0), DRIVE_TYPE_LUMINANCE (1), DRIVE_TYPE_RELAY (2)"},
       }) {
    expectOneLineError(diag(card, "read", c.args), c.want);
  }
  ASSERT_EQ(card.stop(), "");
  // The message is evaluated only when the expectation fails, and then the log has an entry, so
  // front() is not called on an empty vector.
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
    // A line feed is put before the output so that a row on its very first line can match as well.
    // The space at the end of each row name keeps a longer name with the same beginning from
    // matching.
    EXPECT_NE(("\n" + text.out).find(std::string("\n") + row), std::string::npos) << row << "\n" << text.out;
  }
  // Cuts one row out of the text, without the line feeds around it: it starts at at + 1 and runs
  // up to the next line feed. In "\nab\n" at is 0 and the next line feed is at 3, so the length is
  // 3 - 0 - 1 = 2.
  const std::size_t at = text.out.find("\nstatus.temperature[1] ");
  ASSERT_NE(at, std::string::npos) << text.out;
  const std::string row = text.out.substr(at + 1, text.out.find('\n', at + 1) - at - 1);
  EXPECT_NE(row.find(" °C not valid: channel 1, the DS18B20 probe, is never taken as valid; the card flags it valid"), std::string::npos)
      << "the second temperature channel, with its raw value and why: " << row;
  EXPECT_NE(text.out.find(" closed (the reading is valid)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" intact (the reading is valid)\n"), std::string::npos) << text.out;
  // The comparison is exact, so it also shows that no progress line appears when standard error is
  // not a terminal.
  EXPECT_EQ(text.err, "re300-diag: 6 reads: 6 answered\n");

  const ProcessResult json = diag(card, "info", {"-json"});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  const pb::Value whole = parsedJSON(json.out);
  const auto& sections = whole.struct_value().fields();
  for (const char* s : {"system", "firmware", "parameters", "power", "smoke", "status", "summary"}) {
    EXPECT_TRUE(sections.contains(s)) << s;
  }
  const auto& status = sections.at("status").struct_value().fields();
  // Index 1 is the same channel as status.temperature[1] in the text. It has to be marked not
  // valid and still carry its number, so that a reader can see what the card reported.
  const auto& second = status.at("temperature").list_value().values(1).struct_value().fields();
  EXPECT_FALSE(second.at("valid").bool_value()) << json.out;
  EXPECT_EQ(second.at("value").kind_case(), pb::Value::kNumberValue) << json.out;
  // The card's raw glass flag is turned into a word here, so a reader of the JSON need not know
  // which way round the flag goes.
  EXPECT_EQ(status.at("glass").list_value().values(0).struct_value().fields().at("means").string_value(), "intact");
  ASSERT_EQ(card.stop(), "");
}

// Runs the subcommands against one card, two refused writes among them, and judges by what the
// card logged. If a refused request had reached the line, its identifier, 69 or 49, would fail the
// loop below.
TEST(DiagSafety, EverySubcommandSendsOnlyReads) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  (void)diag(card, "list", {});
  (void)diag(card, "info", {});
  (void)diag(card, "info", {"-json"});
  (void)diag(card, "read", {"GetSystemConfigRequest"});
  (void)diag(card, "read", {"-json", "GetSlaveShareRequest", "address=0"});
  (void)diag(card, "read", {"69"});
  (void)diag(card, "read", {"SetSystemConfigRequest", "log_period=1"});
  (void)diag(card, "dump", {});
  ASSERT_EQ(card.stop(), "");
  // Without this, a run in which nothing reached the card would pass the loop below without
  // checking anything.
  ASSERT_FALSE(card.requests().empty());
  // The card's read-only requests, written out here rather than taken from
  // the program's own list, so that a wrong entry there is caught: the Get
  // requests from 1 to 107, and the three reads without a message.
  const std::set<int> readOnly = {1,  3,  5,  7,  21, 25, 27, 31, 35, 39,  43,  47,  51,  67,
                                  77, 79, 87, 89, 91, 93, 97, 99, 103, 105, 107, 517, 1025, 1162};
  // A set drops duplicates without a word, so a number typed twice above would leave fewer than 28
  // entries. This check catches that.
  ASSERT_EQ(readOnly.size(), 28u);
  std::set<int> sent;
  for (const auto& r : card.requests()) {
    EXPECT_TRUE(readOnly.contains(r.cmd)) << r.cmd;
    sent.insert(r.cmd);
  }
  // Sets are compared because several of the runs read the same identifiers again. dump is what
  // makes the two sets equal: the other runs cover only a part of them.
  EXPECT_EQ(sent, readOnly) << "dump reads every read-only identifier, and nothing else";
  // A second card that no program talks to gives the relays' starting state. Comparing with it
  // avoids writing that state down here.
  SimCard untouched;
  ASSERT_EQ(untouched.startError(), "");
  ASSERT_EQ(untouched.stop(), "");
  EXPECT_EQ(card.relays(), untouched.relays()) << "the relays as a card that was sent nothing";
}

TEST(DiagFaults, ATimeOutNamesTheReadAndWhatToCheck) {
  // The card takes the request with PID 1 and never answers it, so the read runs into its time
  // limit.
  SimCard card({"-drop", "1"});
  ASSERT_EQ(card.startError(), "");
  const ProcessResult r = diag(card, "read", {"GetTemperatureRequest", "ch=2"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  // Two errors are joined here. readFailed() words the first line, and withHint() adds the second
  // because the read timed out, no other process was found holding the port and nothing had
  // answered in the run. Each line gets the program's name in front. The 2s, 115200 and 0 are the
  // settings in force, so a change to those in the fixture's configuration changes this text.
  EXPECT_EQ(r.err,
            "re300-diag: read GetTemperatureRequest (PID 1): no answer within 2s\n"
            "re300-diag: hint: nothing answered: check the port \"" +
                card.device() +
                "\" (-port, re300.port), the line's speed 115200 (-baud, re300.baud) and the card's address 0 "
                "(-address, re300.address)\n");
}

TEST(DiagInfo, AFailedSectionShowsItsErrorInItsPlace) {
  // Only the share read goes unanswered; the card still answers the others, so one section fails
  // while the rest are filled.
  SimCard card({"-drop", "89"});
  ASSERT_EQ(card.startError(), "");
  const std::string failure = "read GetSlaveShareRequest (PID 89): no answer within 2s";
  const ProcessResult text = diag(card, "info", {});
  // Status 4 tells a partial result from a complete failure, which ends with 1, so a script can
  // keep the output and still see that something is missing.
  EXPECT_EQ(text.exitStatus, 4) << "some reads failed";
  EXPECT_TRUE(text.err.starts_with("re300-diag: " + failure + "\n")) << text.err;
  // The failed section shrinks to a single line with its error, where the others have a row for
  // each reading. The status rows must be there too, so the failure does not end the run.
  for (const std::string& row : std::vector<std::string>{"\nsystem.device_name ", "\nparameters.relay0_heater ", "\npower.main_voltage ",
                                "\nsmoke: error: " + failure + "\n", "\nstatus.door[0] "}) {
    EXPECT_NE(("\n" + text.out).find(row), std::string::npos) << row << "\n" << text.out;
  }
  const ProcessResult json = diag(card, "info", {"-json"});
  EXPECT_EQ(json.exitStatus, 4);
  const pb::Value whole = parsedJSON(json.out);
  const auto& sections = whole.struct_value().fields();
  // In JSON the section stays an object, with error as a member and the same words as in the text
  // form.
  EXPECT_EQ(sections.at("smoke").struct_value().fields().at("error").string_value(), failure);
  EXPECT_TRUE(sections.at("status").struct_value().fields().contains("door")) << json.out;
  ASSERT_EQ(card.stop(), "");
}

// Runs re300-diag with exactly these arguments: no -config unless given.
ProcessResult diagAlone(const std::vector<std::string>& args) {
  ProcessOptions o;
  o.args = args;
  return runProcess(builtProgram("re300-diag"), o);
}

TEST(DiagLink, APortOnTheCommandLineReachesTheCardWithoutAConfiguration) {
  // The card answers only at address 7, which is neither the default nor the address in the file
  // below. A read that succeeds therefore proves that the flag's address was used.
  SimCard card({"-address", "7"});
  ASSERT_EQ(card.startError(), "");
  const std::string agent = (card.dir() / "mock.yaml").string();
  {
    // The block closes the stream, and so writes the file out, before the program reads it.
    std::ofstream f(agent);
    f << "re300:\n  mode: mock\n  address: 3\n";
  }
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string errStart;  // the start of standard error
  };
  const std::string& dev = card.device();
  // The case with this file and -port shows two rules of override() at work: naming a port turns
  // mode mock into serial, and -address replaces the file's 3 with 7. Without both, the read could
  // not reach this card. The flags are taken with a space or with an equals sign.
  for (const Case& c : std::vector<Case>{
           {{"read", "-port", dev, "-address", "7", "GetTemperatureRequest", "ch=2"}, 0, ""},
           {{"info", "-port", dev, "-address=7", "-baud", "115200", "-json"}, 0, "re300-diag: 6 reads: 6 answered\n"},
           // The flags override the configuration's re300 values, its mode included.
           {{"read", "-config", card.configPath(), "-address", "7", "1"}, 0, ""},
           {{"read", "-config", agent, "-port", dev, "-address", "7", "1"}, 0, ""},
           // The agent's defaults: address 0, which this card does not answer.
           {{"read", "-port", dev, "-timeout", "200ms", "1"},
            1,
            "re300-diag: read GetTemperatureRequest (PID 1): no answer within 200ms\n"
            "re300-diag: hint: nothing answered: check the port \"" +
                dev + "\" (-port, re300.port), the line's speed 115200 (-baud, re300.baud) and the card's address 0"},
           {{"read", "1"}, 1, "re300-diag: -config, -port or -usb is required\n"},
           {{"read", "-usb", "0403", "1"}, 1,
            "re300-diag: invalid value \"0403\" for flag -usb: must be VID:PID or VID:PID:SERIAL\n"},
           {{"read", "-usb", "vid:6001", "1"}, 1,
            "re300-diag: invalid value \"vid:6001\" for flag -usb: VID and PID must be hexadecimal (0403:6001)\n"},
           {{"read", "-port", dev, "-timeout", "0s", "1"}, 1,
            "re300-diag: invalid value \"0s\" for flag -timeout: must be positive\n"},
           {{"read", "-port", dev, "-baud", "fast", "1"}, 1,
            "re300-diag: invalid value \"fast\" for flag -baud: must be a positive whole number\n"},
       }) {
    const ProcessResult r = diagAlone(c.args);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.args[1] << " " << c.args[2] << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
    // Any text starts with an empty string, so the check above says nothing in these cases. An
    // empty errStart therefore needs the comparison here, which demands an empty standard error.
    if (c.errStart.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
  ASSERT_EQ(card.stop(), "");
  for (const auto& r : card.requests()) EXPECT_TRUE(re300::diagnosticReadOnlyPIDs.contains(r.cmd)) << r.cmd;
}

TEST(DiagDump, EveryAllowlistedIdentifierInOneDocument) {
  // PID 3 stays unanswered, so the document has to show a failed read among those that succeed.
  SimCard card({"-drop", "3"});
  ASSERT_EQ(card.startError(), "");
  ProcessOptions o;
  // The shorter time limit keeps the wait for the dropped read brief, and it must then appear in
  // the error text as 300ms.
  o.args = {"dump", "-port", card.device(), "-timeout", "300ms"};
  const ProcessResult r = runProcess(builtProgram("re300-diag"), o);
  ASSERT_EQ(r.exitStatus, 4) << "one read failed: " << r.err;
  EXPECT_TRUE(r.err.starts_with("re300-diag: read GetHumidityRequest (PID 3): no answer within 300ms\n")) << r.err;
  EXPECT_TRUE(r.out.starts_with("{\"program\":\"re300-diag\",\"version\":\"")) << r.out.substr(0, 200);
  const pb::Value doc = parsedJSON(r.out);
  const auto& top = doc.struct_value().fields();
  EXPECT_FALSE(top.at("time").string_value().empty());
  EXPECT_EQ(top.at("card").struct_value().fields().at("device_name").string_value(), "RE300-SIM");
  // Gathers the identifiers from the document itself, the failed read included, since an entry
  // with an error still names its request.
  std::set<int> pids;
  int failed = 0;
  for (const pb::Value& read : top.at("reads").list_value().values()) {
    const auto& f = read.struct_value().fields();
    const int pid = static_cast<int>(f.at("request").struct_value().fields().at("pid").number_value());
    pids.insert(pid);
    if (f.contains("error")) {
      ++failed;
      EXPECT_EQ(pid, 3) << "only the dropped read fails";
      EXPECT_EQ(f.at("error").string_value(), "read GetHumidityRequest (PID 3): no answer within 300ms");
    } else {
      // A response with a schema message has fields and one without has payload_hex. An entry with
      // neither would be a read that is listed without any result.
      EXPECT_TRUE(f.at("response").struct_value().fields().contains("fields") ||
                  f.at("response").struct_value().fields().contains("payload_hex"))
          << pid;
    }
  }
  // The failed read counts as well: an identifier may not be left out of the document because the
  // card did not answer it.
  EXPECT_EQ(pids, std::set<int>(re300::diagnosticReadOnlyPIDs.begin(), re300::diagnosticReadOnlyPIDs.end()));
  EXPECT_GE(failed, 1);
  ASSERT_EQ(card.stop(), "");
  std::set<int> sent;
  for (const auto& q : card.requests()) {
    EXPECT_TRUE(re300::diagnosticReadOnlyPIDs.contains(q.cmd)) << q.cmd;
    sent.insert(q.cmd);
  }
  // Three accounts have to agree: what the document lists, what the card logged and what the
  // summary counts. The sets compare the identifiers, and the sizes below would show a repeated
  // request that the document does not list.
  EXPECT_EQ(sent, pids);
  const std::size_t reads = static_cast<std::size_t>(top.at("reads").list_value().values_size());
  EXPECT_EQ(card.requests().size(), reads) << "every read listed, the identity first";
  EXPECT_EQ(static_cast<std::size_t>(top.at("summary").struct_value().fields().at("reads").number_value()), reads)
      << "the summary counts what the document lists";
}

TEST(DiagWatch, PollsUntilInterruptedAndEndsWithSuccess) {
  struct Case {
    std::vector<std::string> args;
    int signal;
    // One more than two polls need, because the polls run one after the other: the next request
    // appears only when the polls before it are done. A read makes one request a poll, so 2 * 1 +
    // 1 = 3; info makes six, so 2 * 6 + 1 = 13. If info comes to read more or less, the 13 has to
    // follow.
    std::size_t requestsFirst;  // requests the card logs before the signal: two polls printed
    bool json;
  };
  for (const Case& c : std::vector<Case>{
           {{"read", "-watch", "50ms", "temperature", "ch=2"}, SIGINT, 3, false},
           {{"read", "-json", "-watch", "50ms", "1"}, SIGTERM, 3, true},
           {{"info", "-watch=50ms"}, SIGTERM, 13, false},
           {{"info", "-json", "-watch", "50ms"}, SIGINT, 13, true},
       }) {
    SimCard card;
    ASSERT_EQ(card.startError(), "");
    ProcessOptions o;
    o.signal = c.signal;
    // The condition is asked while the program runs and refers to card and c, which both outlive
    // the call. It uses the running log, since the card has not been stopped yet.
    o.signalWhen = [&card, &c] { return card.requestsSoFar().size() >= c.requestsFirst; };
    const ProcessResult r = card.runProgram("re300-diag", c.args.front(),
                                            std::vector<std::string>(c.args.begin() + 1, c.args.end()), o);
    EXPECT_TRUE(r.signalSent) << c.args[1];
    EXPECT_EQ(r.exitStatus, 0) << c.args[1] << ": " << r.err;
    std::vector<std::string> got = lines(r.out);
    // An empty last element is no poll and would spoil the count below.
    if (!got.empty() && got.back().empty()) got.pop_back();
    // Only the text form of read prints the request once at the top. The line is checked and
    // removed, so that what remains is one line for each poll.
    if (!c.json && c.args.front() == "read") {
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.front(), "GetTemperatureRequest { ch: 2 }") << "the request first";
      got.erase(got.begin());
    }
    EXPECT_GE(got.size(), 2u) << r.out;
    // One line of figures after the signal, and nothing else: every poll
    // printed is counted, none failed.
    const std::regex figures("re300-diag: watch: ([0-9]+) polls, 0 failed, [0-9.]+m?s\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.err, m, figures)) << r.err;
    // The signal arrives while a third poll may still be under way. Equal counts mean that a poll
    // that was cut short is neither printed nor counted.
    EXPECT_EQ(std::stoul(m[1].str()), got.size()) << r.out;
    for (const std::string& line : got) {
      if (c.json) {
        // In JSON every line is an object of its own, so it is parsed by itself and not as part of
        // a larger document.
        EXPECT_TRUE(line.starts_with("{\"time\":\"")) << line;
        parsedJSON(line);
      } else {
        // A rough check of the timestamp's shape: in 2026-01-01T00:00:00Z position 4 is a hyphen
        // and position 10 the T. The length is tested first, so the positions exist.
        EXPECT_TRUE(line.size() > 20 && line[4] == '-' && line[10] == 'T') << "a timestamp first: " << line;
        if (c.args.front() == "read") {
          EXPECT_NE(line.find(" temperature: "), std::string::npos) << line;
        }
        if (c.args.front() == "info") {
          // In the one-line form a value that contains spaces is put in quotes, so that the line
          // can still be split into its parts.
          EXPECT_NE(line.find(" status.door[0]=\"closed (the reading is valid)\""), std::string::npos) << line;
        }
      }
    }
    ASSERT_EQ(card.stop(), "");
    for (const auto& q : card.requests()) EXPECT_TRUE(re300::diagnosticReadOnlyPIDs.contains(q.cmd)) << q.cmd;
  }
}

// Polls the card leaves unanswered are counted as failed in the closing
// figures, which end standard error after SIGINT.
TEST(DiagWatch, ClosingFiguresCountTheFailedPolls) {
  SimCard card({"-drop", "1"});
  ASSERT_EQ(card.startError(), "");
  ProcessOptions o;
  o.signal = SIGINT;
  // The second request is logged only after the first poll has run into its time limit, so at
  // least one failed poll is complete when the signal is sent.
  o.signalWhen = [&card] { return card.requestsSoFar().size() >= 2; };
  const ProcessResult r =
      card.runProgram("re300-diag", "read", {"-watch", "50ms", "-timeout", "100ms", "temperature", "ch=2"}, o);
  EXPECT_TRUE(r.signalSent);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<std::string> got = lines(r.out);
  // A failed poll prints a line of its own with " error: " in it, and the watch goes on. These
  // lines are what the closing figures are held against.
  const auto errors = std::ranges::count_if(got, [](const std::string& l) { return l.find(" error: ") != l.npos; });
  EXPECT_GE(errors, 1) << r.out;
  // The s is optional here, unlike above, because the signal may leave just one finished poll.
  const std::regex figures("re300-diag: watch: ([0-9]+) polls?, ([0-9]+) failed, [0-9.]+m?s\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.err, m, figures)) << r.err;
  EXPECT_EQ(std::stol(m[1].str()), errors);
  // With no poll answered, three numbers have to be equal: the polls, the failures and the error
  // lines. A poll that the signal interrupts must not be counted as a failure.
  EXPECT_EQ(std::stol(m[2].str()), errors) << "every poll failed";
  ASSERT_EQ(card.stop(), "");
}

// A terminal or SSH session that goes away (SIGHUP) and Ctrl-\ (SIGQUIT)
// end a watch as Ctrl-C does: exit status 0, and the trace ends on a whole
// line.
TEST(DiagWatch, HangUpAndQuitEndItInOrder) {
  for (int sig : {SIGHUP, SIGQUIT}) {
    SimCard card;
    ASSERT_EQ(card.startError(), "");
    const std::string trace = (card.dir() / "watch.jsonl").string();
    ProcessOptions o;
    o.signal = sig;
    o.signalWhen = [&card] { return card.requestsSoFar().size() >= 3; };
    const ProcessResult r =
        card.runProgram("re300-diag", "read", {"-watch", "50ms", "-trace", trace, "temperature", "ch=2"}, o);
    EXPECT_TRUE(r.signalSent) << sig;
    // The default action of both signals is to end the process, which would show here as the
    // signal's number. A zero means that the program handled the signal and left by itself.
    EXPECT_EQ(r.termSignal, 0) << sig;
    EXPECT_EQ(r.exitStatus, 0) << sig << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with("re300-diag: watch: ")) << r.err;
    // One line feed, together with the beginning checked above, means that the figures are all
    // that was written: no error about the poll that was cut short.
    EXPECT_EQ(std::ranges::count(r.err, '\n'), 1) << "the figures alone: " << r.err;
    const std::string text = readText(trace);
    // back() needs a text that is not empty, and readText() gives an empty one for a file that
    // could not be opened, so the test has to stop here in that case.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "a whole last line";
    ASSERT_EQ(card.stop(), "");
  }
}

// The lines of a trace's text view whose label (after the time and the gap)
// is one of labels.
std::vector<std::string> labelled(const std::string& text, std::set<std::string> labels) {
  std::vector<std::string> out;
  for (const std::string& line : lines(text)) {
    std::istringstream words(line);
    std::string time, label;
    // The first word of a line is the time; the second is the label, or the gap if there is one.
    // In "2026-01-01T00:00:01Z +1s sent" the second word starts with a plus, so the label is read
    // again and becomes sent. The first frame has no gap, so its second word is the label already.
    words >> time >> label;
    if (label.starts_with("+")) words >> label;  // the gap since the frame before
    if (labels.contains(label)) out.push_back(line);
  }
  return out;
}

// Decoding needs no link: the callers stop the card before they come here, and the file is all
// that the subcommand gets.
ProcessResult readTrace(const std::vector<std::string>& args) {
  ProcessOptions t;
  t.args = {"trace"};
  t.args.insert(t.args.end(), args.begin(), args.end());
  return runProcess(builtProgram("re300-diag"), t);
}

TEST(DiagTrace, EnvobenchsTraceDecodes) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  const std::string trace = (card.dir() / "status.jsonl").string();
  ProcessOptions o;
  // envobench takes the trace's path from the environment, not from a flag. The test joins the two
  // programs: one records the file and the other has to understand it.
  o.env = testsupport::environWith({"ENVOBENCH_TRACE=" + trace});
  const ProcessResult status = card.run("status", {}, o);
  ASSERT_EQ(status.exitStatus, 0) << status.err;
  ASSERT_EQ(card.stop(), "");

  const ProcessResult text = readTrace({trace});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  const std::vector<std::string> got = labelled(text.out, {"run", "open", "sent", "received"});
  // One exchange gives exactly these four lines in this order, and the checks below rely on their
  // positions.
  ASSERT_EQ(got.size(), 4u) << text.out;
  // The run: who recorded it, how it was called and over which link.
  EXPECT_NE(got[0].find(" run      envobench "), std::string::npos) << got[0];
  EXPECT_NE(got[0].find(" status -config "), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("(port " + card.device() + ", baud 115200, address 0, timeout 2s)"), std::string::npos)
      << got[0];
  EXPECT_NE(got[1].find(" open     "), std::string::npos) << got[1];
  EXPECT_NE(got[2].find(" sent     PID 67 reqid 1 address 0 GetControlCardStatusRequest {} hex "), std::string::npos)
      << got[2];
  EXPECT_NE(got[3].find(" received PID 68 reqid 1 address 0 GetControlCardStatusResponse { temperature_valid: "),
            std::string::npos)
      << got[3];
  EXPECT_NE(got[3].find("} hex "), std::string::npos) << "good frames show their bytes: " << got[3];
  // The gap since the frame before: none for the first frame, one for the answer.
  EXPECT_EQ(got[2].substr(got[2].find(' '), 14), std::string(14, ' ')) << got[2];
  EXPECT_NE(got[3].find(" +"), std::string::npos) << got[3];

  // The JSON view has one object for each record in the same order, so position 3 is again the
  // received frame and position 0 the run.
  const ProcessResult json = readTrace({"-json", trace});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  const std::vector<std::string> objects = lines(json.out);
  const pb::Value received = parsedJSON(objects.at(3));
  const auto& f = received.struct_value().fields();
  // The frame's message has to be decoded into named fields here as well, not only in the text
  // view.
  EXPECT_EQ(f.at("message").string_value(), "GetControlCardStatusResponse");
  EXPECT_TRUE(f.at("fields").struct_value().fields().contains("relay_drive")) << objects.at(3);
  EXPECT_EQ(parsedJSON(objects.at(0)).struct_value().fields().at("event").string_value(), "run");
}

TEST(DiagTrace, ATimeOutShowsTheUnansweredRequestAndTheDeadline) {
  SimCard card({"-drop", "89"});
  ASSERT_EQ(card.startError(), "");
  const std::string trace = (card.dir() / "drop.jsonl").string();
  const ProcessResult r = diag(card, "read", {"-trace", trace, "-timeout", "300ms", "GetSlaveShareRequest"});
  EXPECT_EQ(r.exitStatus, 1);
  ASSERT_EQ(card.stop(), "");
  const ProcessResult text = readTrace({trace});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  const std::vector<std::string> got = labelled(text.out, {"sent", "received", "timeout"});
  // Two lines out of the three labels asked for: the request and the deadline, with no received
  // line between them.
  ASSERT_EQ(got.size(), 2u) << text.out;
  EXPECT_NE(got[0].find(" sent     PID 89 reqid 1 address 0 GetSlaveShareRequest {}"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find(" timeout  no answer to PID 89 reqid 1 by "), std::string::npos) << got[1];
  // The count of bytes tells a silent line from one on which something arrived that made no
  // answer.
  EXPECT_TRUE(got[1].ends_with(": 0 bytes seen")) << got[1];
  EXPECT_NE(text.out.find("timeout 300ms)"), std::string::npos) << "the run names the time-out: " << text.out;
  // re300-diag's own trace names the message as it records it.
  EXPECT_NE(readText(trace).find("\"message\":\"GetSlaveShareRequest\""), std::string::npos) << readText(trace);
}

// A port that cannot be opened leaves a trace that says so, instead of an
// empty file.
TEST(DiagTrace, AnOpenFailureIsRecorded) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  const std::string trace = (card.dir() / "open.jsonl").string();
  // The name lies in the card's own directory, where no such file is made, so opening it must
  // fail. The card is started for that directory only; the program is never pointed at its port.
  const std::string missing = (card.dir() / "no-such-tty").string();
  ProcessOptions o;
  o.args = {"read", "-port", missing, "-trace", trace, "temperature", "ch=0"};
  const ProcessResult r = runProcess(builtProgram("re300-diag"), o);
  EXPECT_EQ(r.exitStatus, 1);
  ASSERT_EQ(card.stop(), "");
  const ProcessResult text = readTrace({trace});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  const std::vector<std::string> got = labelled(text.out, {"run", "open", "sent"});
  // openCard() opens the trace before it sets up the link, so the run's line is already in the
  // file when the port fails to open. The assertion guards the two positions used below.
  ASSERT_GE(got.size(), 2u) << text.out;
  EXPECT_NE(got[0].find(" run      re300-diag "), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("(port " + missing + ", "), std::string::npos) << got[0];
  EXPECT_NE(got[1].find(" open     failed: open serial port " + missing + ": "), std::string::npos) << got[1];
  // Searches the whole text, not just the chosen lines, so a sent frame would be found wherever it
  // stood.
  EXPECT_EQ(text.out.find(" sent "), std::string::npos) << "nothing reached the line: " << text.out;
}

// Under a noisy line (stray bytes and a frame with a bad checksum before
// every answer, read in whatever pieces the line gives) the trace shows the
// errors as the recorder met them, and every answer whole.
TEST(DiagTrace, ANoisyLineShowsTheRecordedErrors) {
  SimCard card({"-noise"});
  ASSERT_EQ(card.startError(), "");
  const std::string trace = (card.dir() / "noise.jsonl").string();
  const ProcessResult r = diag(card, "read", {"-trace", trace, "temperature", "ch=0"});
  // The noise may not spoil the read itself: the program has to skip the stray bytes and the bad
  // frame and still find its answer.
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_EQ(card.stop(), "");
  const ProcessResult text = readTrace({trace});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  const std::vector<std::string> received = labelled(text.out, {"received"});
  bool checksum = false;
  bool answer = false;
  // The two flags gather over all the lines, since the order and number of the error lines depend
  // on how the line's bytes arrive. One checksum error and one whole answer are enough.
  for (const std::string& line : received) {
    checksum = checksum || line.find(" received error: re300: checksum mismatch") != std::string::npos;
    answer = answer || line.find(" received PID 2 reqid 1 address 0 GetTemperatureResponse {") != std::string::npos;
    // These three texts would mean that a piece of the input had been decoded as if it were a
    // whole frame. The recorder's own error has to stand instead.
    EXPECT_EQ(line.find("no frame found"), std::string::npos) << line;
    EXPECT_EQ(line.find("incomplete frame"), std::string::npos) << line;
    EXPECT_EQ(line.find("short"), std::string::npos) << line;
  }
  EXPECT_TRUE(checksum) << text.out;
  EXPECT_TRUE(answer) << text.out;
}

// trace refuses what holds no trace instead of printing nothing.
TEST(DiagTrace, RefusesADirectoryAnEmptyFileAndAFileWithoutRecords) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  // The card is needed only for its directory, so it is stopped before the first run.
  ASSERT_EQ(card.stop(), "");
  const std::string dir = card.dir().string();
  const std::string empty = (card.dir() / "empty.jsonl").string();
  const std::string blank = (card.dir() / "blank.jsonl").string();
  // Opening a stream for writing creates the file, so closing it at once leaves one of zero bytes.
  // The next file is not empty but has only blank lines, which has to give a different message.
  std::ofstream(empty).close();
  std::ofstream(blank) << "\n\n";
  struct Case {
    std::string path;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{{dir, dir + ": is a directory, not a trace"},
                                         {empty, empty + ": the file is empty"},
                                         {blank, blank + ": no trace record"}}) {
    // The three refusals differ in their words and agree in the rest: status 1, nothing on
    // standard output and one line that starts with the path.
    const ProcessResult r = readTrace({c.path});
    EXPECT_EQ(r.exitStatus, 1) << c.path;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "re300-diag: " + c.err + "\n");
  }
}

TEST(DiagTrace, BrokenLinesAndUnopenableFilesAreReported) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  const std::string trace = (card.dir() / "mixed.jsonl").string();
  {
    std::ofstream f(trace);
    // Three lines for three paths: a record that brings its own error, a line that is no JSON, and
    // a frame without an error that has to be decoded and then fails its checksum.
    f << "{\"time\":\"2026-01-01T00:00:00Z\",\"dir\":\"received\",\"hex\":\"0042\",\"error\":\"not a frame\"}\n"
      << "not json\n"
      << "{\"time\":\"2026-01-01T00:00:01Z\",\"dir\":\"sent\",\"hex\":\"d503000208010000\"}\n";
  }
  ProcessOptions t;
  t.args = {"trace", trace};
  const ProcessResult r = runProcess(builtProgram("re300-diag"), t);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "re300-diag: " + trace + " line 2: not a JSON object\n");
  // The first line's error is the recorder's; the second line, written by
  // hand without one, is decoded.
  EXPECT_EQ(r.out,
            "2026-01-01T00:00:00Z              received error: not a frame: 0042\n"
            "2026-01-01T00:00:01Z          +1s sent     error: re300: checksum mismatch (frame says 0x0000, data sums "
            "to 0x0009): d503000208010000\n")
      << r.out;

  ProcessOptions o;
  // The directory "no" is never created, so the trace cannot be opened.
  o.env = testsupport::environWith({"ENVOBENCH_TRACE=" + (card.dir() / "no" / "t.jsonl").string()});
  const ProcessResult status = card.run("status", {}, o);
  EXPECT_EQ(status.exitStatus, 1);
  EXPECT_TRUE(status.err.starts_with("envobench: ENVOBENCH_TRACE: open trace ")) << status.err;
  ASSERT_EQ(card.stop(), "");
  EXPECT_TRUE(card.requests().empty()) << "nothing sent without the trace asked for";
}

TEST(DiagOutput, AnOutputThatDoesNotArriveFailsTheRun) {
  struct Case {
    std::string shell;  // how the program's standard output is set up
    std::string want;
  };
  // Inside this test the name hides the helper diag(), which is not needed here. The path is put
  // in single quotes below, so it may contain spaces.
  const std::string diag = builtProgram("re300-diag");
  // Three outputs: /dev/full refuses each write for want of space, >&- leaves the program without
  // a standard output, and /dev/null takes everything. The exec puts the program in the shell's
  // place, so the exit status and the error text are its own.
  for (const Case& c : std::vector<Case>{
           {"exec '" + diag + "' list -json > /dev/full", "re300-diag: write output: No space left on device\n"},
           {"exec '" + diag + "' list >&-", "re300-diag: write output: Bad file descriptor\n"},
           {"exec '" + diag + "' list > /dev/null", ""},
       }) {
    ProcessOptions o;
    o.args = {"-c", c.shell};
    const ProcessResult r = runProcess("/bin/sh", o);
    EXPECT_EQ(r.err, c.want) << c.shell;
    // An empty want stands for success, so one field settles both the expected text and the exit
    // status.
    EXPECT_EQ(r.exitStatus, c.want.empty() ? 0 : 1) << c.shell;
  }
}

TEST(DiagFaults, RejectionAndVanishedCardGiveOneLine) {
  {
    // Both requests are refused by the card, yet they are treated differently: the power supply's
    // readings are still shown, while the refusal of PID 105 is an error.
    SimCard card({"-reject", "103", "-reject", "105"});
    ASSERT_EQ(card.startError(), "");
    // A false result of the power supply is no error: the readings show as
    // they read, in read as in info.
    const ProcessResult power = diag(card, "read", {"GetPowerSupplyRequest"});
    EXPECT_EQ(power.exitStatus, 0) << power.err;
    EXPECT_NE(power.out.find("main_voltage: "), std::string::npos) << power.out;
    expectOneLineError(diag(card, "read", {"GetAndroidInfoRequest"}), "RE300 rejected GetAndroidInfoRequest (PID 105)");
    const ProcessResult info = diag(card, "info", {});
    // Status 0 shows that a refused power supply does not count as a failed read in info either,
    // though the output marks it with a result row.
    EXPECT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_NE(info.out.find("\npower.main_voltage "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\npower.result "), std::string::npos) << "marked refused: " << info.out;
  }
  {
    // The card answers one request and is then gone, so the run begins well and cannot be
    // completed.
    SimCard card({"-vanish-after", "1"});
    ASSERT_EQ(card.startError(), "");
    const ProcessResult r = diag(card, "info", {"-json"});
    // Status 6 is kept apart from the 4 of single failed reads, because here going on would be of
    // no use.
    EXPECT_EQ(r.exitStatus, 6) << "the card went for good: unreachable, reads failed";
    // Three failures in a row end the reading, and the last of them was PID 103. Only the start is
    // compared, since the cause behind it depends on how the port fails.
    EXPECT_TRUE(r.err.starts_with("re300-diag: card unreachable after 3 failed reads in a row; the last: read "
                                  "GetPowerSupplyRequest (PID 103): "))
        << r.err;
    const pb::Value whole = parsedJSON(r.out);
    const auto& sections = whole.struct_value().fields();
    EXPECT_TRUE(sections.at("system").struct_value().fields().contains("device_name")) << r.out;
    // What was read before the card went is kept, here the system section. The status section was
    // not tried any more, so it gives that as its error and not a time-out of its own.
    EXPECT_EQ(sections.at("status").struct_value().fields().at("error").string_value(),
              "not read: the card is unreachable")
        << r.out;
  }
}

}  // namespace
