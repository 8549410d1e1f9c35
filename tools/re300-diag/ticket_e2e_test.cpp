// re300-diag end to end, as a support engineer receives its output: the
// verdict of info and dump (summary on standard error, exit status bits, the
// same counts in JSON), reads that ride out a glitch of the link, a card that
// cannot be reached stopping the run early, what the readings mean (units,
// fault flags, refusals) and dump's account of the run.
#include <gtest/gtest.h>
#include <google/protobuf/struct.pb.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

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

// The documented exit status bits.
constexpr int someFailed = 4;
// The bits combine: a run that gave up on a dead link exits with 4 | 2 = 6, while a run with a
// lone failed read exits with plain 4. A refusal sets neither, so a run of answers and refusals
// exits with 0.
constexpr int unreachable = 2;

// Runs the program with no simulated card behind it, for calls that name a port that does not
// exist or need no port at all. Tests with a card use card.runProgram instead and pass no port of
// their own.
ProcessResult diag(const std::vector<std::string>& args) {
  ProcessOptions o;
  o.args = args;
  return runProcess(builtProgram("re300-diag"), o);
}

// The map is a reference into v, so v must outlive it: the tests keep the parsed document in a
// local before walking it. A value that is not an object gives an empty map, where contains() is
// false and at() aborts the process.
const pb::Map<std::string, pb::Value>& members(const pb::Value& v) { return v.struct_value().fields(); }

// The counts of a document's or an info object's "summary".
struct Counts {
  // -1 is a count that no run can give, so a document without a summary fails the equality checks.
  // Even the sum check catches it: reads is -1, while the other four add up to -4.
  int reads = -1, answered = -1, refused = -1, failed = -1, notRead = -1;
  bool unreachable = false;
};

// Without a summary the counts keep their -1. Once there is one, all six members must be present,
// since at() of a protobuf map aborts on a missing key. JSON numbers arrive as doubles, hence the
// casts.
Counts summaryOf(const pb::Value& doc) {
  Counts c;
  if (!members(doc).contains("summary")) return c;
  const auto& s = members(members(doc).at("summary"));
  c.reads = static_cast<int>(s.at("reads").number_value());
  c.answered = static_cast<int>(s.at("answered").number_value());
  c.refused = static_cast<int>(s.at("refused").number_value());
  c.failed = static_cast<int>(s.at("failed").number_value());
  c.notRead = static_cast<int>(s.at("not_read").number_value());
  c.unreachable = s.at("unreachable").bool_value();
  return c;
}

// The last line of standard error: the run's summary.
std::string summaryLine(const ProcessResult& r) {
  // Empty lines at the end are dropped first, so a final newline or a blank last line is not taken
  // for the summary. With nothing on standard error the result is empty, and the starts_with
  // checks on it then fail.
  std::vector<std::string> l = lines(r.err);
  while (!l.empty() && l.back().empty()) l.pop_back();
  return l.empty() ? "" : l.back();
}

// No simulator runs here: the port's path does not exist, so a read fails without a card ever
// being asked. Both subcommands must end the same way, with three failures in a row taken as a
// dead link.
TEST(DiagVerdict, ADeadPortStopsAtOnceWithOneErrorAndTheUnreachableStatus) {
  for (const char* subcommand : {"dump", "info"}) {
    const ProcessResult r = diag({subcommand, "-port", "/nonexistent/tty", "-timeout", "300ms"});
    SCOPED_TRACE(subcommand);
    EXPECT_EQ(r.exitStatus, someFailed | unreachable) << r.err;
    const std::vector<std::string> err = lines(r.err);
    // The assertion guards front() below. Two lines are the least there can be, the error and the
    // summary; the upper bound of three leaves room for one more, but not for a line per read.
    ASSERT_GE(err.size(), 2u) << r.err;
    EXPECT_TRUE(err.front().starts_with("re300-diag: card unreachable after 3 failed reads in a row; the last: read "))
        << r.err;
    EXPECT_LE(err.size(), 3u) << "one error and the summary, not one line per read:\n" << r.err;
    EXPECT_TRUE(summaryLine(r).starts_with("re300-diag: ")) << r.err;
    // The space before the 3 keeps 13 or 23 from matching, and the comma after it shows that
    // another count follows. That is the number of reads given up on, which the next check expects
    // at the end of the line.
    EXPECT_NE(summaryLine(r).find(" 3 failed, "), std::string::npos) << r.err;
    EXPECT_TRUE(summaryLine(r).ends_with(" not read")) << r.err;
    EXPECT_EQ(r.err.find("deferred"), std::string::npos) << r.err;
  }
  // dump writes its JSON document even when nothing answered, so the counts can be checked there
  // too. It needs no -json for that, unlike info.
  const ProcessResult json = diag({"dump", "-port", "/nonexistent/tty", "-timeout", "300ms"});
  const Counts c = summaryOf(parsedJSON(json.out));
  EXPECT_EQ(c.answered, 0);
  EXPECT_EQ(c.failed, 3);
  EXPECT_TRUE(c.unreachable);
  // Each planned read ends in exactly one of the four counts, and reads includes those that were
  // never tried. With 20 planned, three failures would leave 17 not read.
  EXPECT_EQ(c.reads, c.answered + c.refused + c.failed + c.notRead);
}

// The progress line is for a person at a terminal: script(1) gives dump a
// pseudo-terminal as its standard error, and the line shows there; with the
// same run's standard error a pipe (every other test here) nothing shows.
TEST(DiagVerdict, ProgressShowsOnATerminalOnly) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  // The document goes to /dev/null inside the command, so what script captures from the terminal
  // is dump's standard error alone. The whole command is one string because script hands it to a
  // shell.
  const std::string dump = builtProgram("re300-diag") + " dump -port " + card.device() + " >/dev/null";
  ProcessOptions o;
  // -q silences script's own messages, -e makes it exit with dump's status, which the assertion
  // below relies on, and -c takes the command. The last argument sends the typescript file to
  // /dev/null.
  o.args = {"-qec", dump, "/dev/null"};
  const ProcessResult onTerminal = runProcess("/usr/bin/script", o);
  ASSERT_EQ(onTerminal.exitStatus, 0) << onTerminal.err << onTerminal.out;
  EXPECT_NE(onTerminal.out.find("re300-diag: read 1 of "), std::string::npos) << onTerminal.out;
  const ProcessResult piped = card.runProgram("re300-diag", "dump", {});
  EXPECT_EQ(piped.exitStatus, 0) << piped.err;
  // A search this broad works because the summary of a run without failures has no " of " in it:
  // it reads "N reads: N answered". A leftover of the progress line would bring one in.
  EXPECT_EQ(piped.err.find(" of "), std::string::npos) << piped.err;
  ASSERT_EQ(card.stop(), "");
}

TEST(DiagVerdict, ASilentCardStopsEarlyWithTheHint) {
  // The asterisk drops every request, so the port opens but nothing comes back. This differs from
  // the dead port above, where there is no device to open.
  SimCard card({"-drop", "*"});
  ASSERT_EQ(card.startError(), "");
  // The short timeout keeps the test quick, and its value comes back word for word in the expected
  // error, so the two must be changed together.
  const ProcessResult r = card.runProgram("re300-diag", "dump", {"-timeout", "200ms"});
  EXPECT_EQ(r.exitStatus, someFailed | unreachable) << r.err;
  const std::vector<std::string> err = lines(r.err);
  ASSERT_GE(err.size(), 3u) << r.err;
  EXPECT_EQ(err[0],
            "re300-diag: card unreachable after 3 failed reads in a row; the last: read GetControlCardStatusRequest "
            "(PID 67): no answer within 200ms")
      << r.err;
  EXPECT_TRUE(err[1].starts_with("re300-diag: hint: nothing answered: check the port \"" + card.device() + "\""))
      << r.err;
  const Counts c = summaryOf(parsedJSON(r.out));
  EXPECT_EQ(c.failed, 3);
  EXPECT_TRUE(c.unreachable);
  ASSERT_EQ(card.stop(), "");
  // Four requests reach the card although the summary counts three failed reads: the second 67
  // belongs to the third read and is not counted by itself. The trace is taken after stop(), when
  // no more requests can be added to it.
  EXPECT_EQ(card.trace(), (std::vector<std::string>{"47 dropped", "1025 dropped", "67 dropped", "67 dropped"}))
      << "three reads unanswered (the identity, the firmware, the status), the status asked once more to tell a "
         "silent card from one that ignores some requests, then nothing more is sent";
}

TEST(DiagVerdict, ARefusalIsCountedAndMarkedButIsNoFailure) {
  // The card answers these two requests, but with a refusal. The link is working, so such answers
  // must not count towards the failures in a row that end a run.
  SimCard card({"-reject", "105", "-reject", "103"});
  ASSERT_EQ(card.startError(), "");
  const ProcessResult dump = card.runProgram("re300-diag", "dump", {});
  EXPECT_EQ(dump.exitStatus, 0) << dump.err;
  const pb::Value doc = parsedJSON(dump.out);
  const Counts c = summaryOf(doc);
  EXPECT_EQ(c.refused, 2);
  EXPECT_EQ(c.failed, 0);
  EXPECT_EQ(c.answered + c.refused, c.reads);
  // The summary is compared whole, which also shows that counts of zero are left out: with 20
  // reads it would be "20 reads: 18 answered, 2 refused", with no mention of failed or not read.
  EXPECT_EQ(dump.err, "re300-diag: " + std::to_string(c.reads) + " reads: " + std::to_string(c.answered) +
                          " answered, 2 refused\n");
  // Keyed by PID, so a request made several times, as 51 is for each drive channel, keeps the mark
  // of its last read. That does no harm for the three PIDs looked up below.
  std::map<int, bool> refused;
  for (const pb::Value& read : members(doc).at("reads").list_value().values()) {
    const int pid = static_cast<int>(members(members(read).at("request")).at("pid").number_value());
    refused[pid] = members(read).contains("refused") && members(read).at("refused").bool_value();
  }
  // at() throws on a PID that dump did not ask for, so these lines also show that all three were
  // read. 97 is the control: it was not rejected and must carry no mark.
  EXPECT_TRUE(refused.at(105));
  EXPECT_TRUE(refused.at(103));
  EXPECT_FALSE(refused.at(97));

  const ProcessResult info = card.runProgram("re300-diag", "info", {});
  EXPECT_EQ(info.exitStatus, 0) << info.err;
  EXPECT_NE(info.out.find("\npower.result "), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("refused: the card's result is false"), std::string::npos) << info.out;
  // info makes six reads, and just one of the two rejected requests is among them, hence one
  // refusal here against two in the dump.
  EXPECT_EQ(info.err, "re300-diag: 6 reads: 5 answered, 1 refused\n");
  const ProcessResult read = card.runProgram("re300-diag", "read", {"103"});
  EXPECT_EQ(read.exitStatus, 0) << read.err;
  EXPECT_NE(read.out.find("\n# refused: "), std::string::npos) << read.out;
  ASSERT_EQ(card.stop(), "");
}

TEST(DiagVerdict, OneUnansweredReadFailsTheRunWithoutTheHint) {
  // One request out of info's six goes unanswered. The reads around it succeed, so there are never
  // three failures in a row and the run carries on to its end.
  SimCard card({"-drop", "89"});
  ASSERT_EQ(card.startError(), "");
  const ProcessResult r = card.runProgram("re300-diag", "info", {"-json"});
  // The status is 4 alone: the unreachable bit is for a run that was stopped, and this one was
  // not. The 2s in the error below is the timeout in force when no -timeout is given.
  EXPECT_EQ(r.exitStatus, someFailed) << r.err;
  EXPECT_EQ(r.err,
            "re300-diag: read GetSlaveShareRequest (PID 89): no answer within 2s\n"
            "re300-diag: 6 reads: 5 answered, 1 failed\n")
      << "five reads answered on the same link: no hint";
  const Counts c = summaryOf(parsedJSON(r.out));
  EXPECT_EQ(c.failed, 1);
  EXPECT_EQ(c.answered, 5);
  ASSERT_EQ(card.stop(), "");
}

// A glitch of the link in the middle of a run: a vanishing device or a card
// that stops taking bytes for a moment. At most the read that overlapped the
// outage fails; the run goes on and "reconnect deferred" never shows.
TEST(DiagGlitch, AShortOutageSpoilsAtMostTheReadsItOverlaps) {
  struct Case {
    std::vector<std::string> sim;
    std::string subcommand;
  };
  // Two kinds of outage, each against both subcommands. info makes six reads in all, so its
  // outages are set to begin earlier than those for dump.
  for (const Case& c : std::vector<Case>{
           {{"-vanish-after", "10", "-vanish-for", "300ms"}, "dump"},
           {{"-vanish-after", "2", "-vanish-for", "300ms"}, "info"},
           {{"-stall-after", "10", "-stall-for", "300ms"}, "dump"},
           {{"-stall-after", "2", "-stall-for", "300ms"}, "info"},
       }) {
    SimCard card(c.sim);
    ASSERT_EQ(card.startError(), "");
    SCOPED_TRACE(c.sim[0] + " " + c.subcommand);
    std::vector<std::string> args;
    // info prints text unless told otherwise, while dump prints JSON by itself, and summaryOf
    // below needs JSON from both.
    if (c.subcommand == "info") args.push_back("-json");
    const ProcessResult r = card.runProgram("re300-diag", c.subcommand, args);
    // Both results are right, depending on whether the outage overlapped a read: 0 when it was
    // ridden out, 4 when one read was lost. A status with the unreachable bit, such as 6, is not.
    EXPECT_TRUE(r.exitStatus == 0 || r.exitStatus == someFailed) << r.err;
    EXPECT_EQ(r.err.find("deferred"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("deferred"), std::string::npos);
    const Counts counts = summaryOf(parsedJSON(r.out));
    EXPECT_LE(counts.failed, 1) << r.err;
    EXPECT_FALSE(counts.unreachable);
    EXPECT_EQ(counts.notRead, 0);
    // The bound fits the smaller run: info's six reads less one lost leave five. A missing
    // summary, whose -1 would pass the check on failed, is caught here and by the check on
    // notRead.
    EXPECT_GT(counts.answered, 4);
    ASSERT_EQ(card.stop(), "");
  }
}

TEST(DiagMeaning, TheStatusReadWithUnitsAndFaultFlagsInTextAndJSON) {
  // Humidity is flagged faulty and temperature is left alone, so one read shows the three cases: a
  // good reading, one the card calls faulty, and the probe, which is not taken as valid whatever
  // its flag.
  SimCard card({"-invalid", "humidity"});
  ASSERT_EQ(card.startError(), "");
  const ProcessResult text = card.runProgram("re300-diag", "read", {"67"});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  const std::vector<std::string> got = lines(text.out);
  // Matches at the start of a line, for rows known by their name. The checks on units and reasons
  // search the whole text instead, because the measured value stands before them and is not fixed.
  const auto has = [&](const std::string& prefix) {
    return std::any_of(got.begin(), got.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  };
  // The flags run against the field's name: false means no fault. So "false false" clears channels
  // 0 and 1 alike, and channel 1 is still reported as not valid below, with a reason that mentions
  // the card's flag.
  EXPECT_TRUE(has("temperature_valid: [false false")) << text.out;
  EXPECT_NE(text.out.find("]  # fault flags: true marks the reading at that position not valid\n"), std::string::npos)
      << text.out;
  EXPECT_TRUE(has("temperature_sensor: [")) << text.out;
  EXPECT_NE(text.out.find("] °C\n"), std::string::npos) << text.out;
  EXPECT_TRUE(has("temperature[0]: ")) << text.out;
  EXPECT_NE(text.out.find(" °C ok\n"), std::string::npos) << text.out;
  EXPECT_TRUE(has("temperature[1]: ")) << text.out;
  EXPECT_NE(text.out.find(" °C not valid: channel 1, the DS18B20 probe, is never taken as valid; the card flags it valid\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" % not valid: the card flags it faulty\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" rpm ok\n"), std::string::npos) << text.out;

  const ProcessResult json = card.runProgram("re300-diag", "read", {"-json", "67"});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  const pb::Value whole = parsedJSON(json.out);
  const auto& response = members(members(whole).at("response"));
  EXPECT_EQ(members(response.at("units")).at("temperature_sensor").string_value(), "°C");
  EXPECT_NE(members(response.at("notes")).at("hummidy_valid").string_value().find("fault flags"), std::string::npos);
  const auto& readings = members(response.at("readings"));
  const auto& first = members(readings.at("temperature").list_value().values(0));
  EXPECT_EQ(first.at("unit").string_value(), "°C");
  // valid here has the plain sense, true for a usable reading, so it is the opposite of the raw
  // flag: channel 0 has false in temperature_valid and true here.
  EXPECT_TRUE(first.at("valid").bool_value());
  const auto& humidity = members(readings.at("humidity").list_value().values(0));
  EXPECT_FALSE(humidity.at("valid").bool_value());
  EXPECT_EQ(humidity.at("why").string_value(), "the card flags it faulty");

  // info says the same of the same channel, and why.
  const ProcessResult info = card.runProgram("re300-diag", "info", {});
  EXPECT_NE(info.out.find(" % not valid: the card flags it faulty\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(" °C not valid: channel 1, the DS18B20 probe, is never taken as valid; the card flags it valid\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\nfirmware.version "), std::string::npos) << info.out;
  // read of the channel itself states the difference.
  const ProcessResult second = card.runProgram("re300-diag", "read", {"temperature", "ch=1"});
  EXPECT_NE(second.out.find("\n# is_valid: the DS18B20 probe's own check; info and the status read never take channel 1 "
                            "as valid, whatever it says\n"),
            std::string::npos)
      << second.out;
  ASSERT_EQ(card.stop(), "");
}

// The DS18B20 probe (temperature channel 1) told the same way everywhere: its
// value, that the readings never take it as valid, and what the card's
// fault flag says; the probe's own read notes its is_valid.
TEST(DiagMeaning, TheProbeIsToldTheSameWayInInfoAndDump) {
  for (const bool faulty : {false, true}) {
    SCOPED_TRACE(faulty ? "flagged faulty" : "flagged valid");
    // Both branches spell out the vector type because a braced list cannot be an operand of the
    // conditional operator. The empty vector starts a card with no faults.
    SimCard card(faulty ? std::vector<std::string>{"-invalid", "temperature"} : std::vector<std::string>{});
    ASSERT_EQ(card.startError(), "");
    // Built once and compared with info's text and dump's JSON alike, so a change of wording in
    // just one of the two outputs fails the test.
    const std::string why = std::string("channel 1, the DS18B20 probe, is never taken as valid; the card flags it ") +
                            (faulty ? "faulty" : "valid");
    const ProcessResult info = card.runProgram("re300-diag", "info", {});
    EXPECT_NE(info.out.find(" °C not valid: " + why + "\n"), std::string::npos) << info.out;
    const ProcessResult dump = card.runProgram("re300-diag", "dump", {});
    ASSERT_EQ(dump.exitStatus, 0) << dump.err;
    int probeReads = 0;
    const pb::Value doc = parsedJSON(dump.out);
    for (const pb::Value& read : members(doc).at("reads").list_value().values()) {
      const auto& request = members(members(read).at("request"));
      const int pid = static_cast<int>(request.at("pid").number_value());
      const auto& response = members(members(read).at("response"));
      if (pid == 67) {
        const auto& probe = members(members(response.at("readings")).at("temperature").list_value().values(1));
        EXPECT_EQ(probe.at("why").string_value(), why);
        EXPECT_FALSE(probe.at("valid").bool_value());
      }
      // The && order matters: ch is looked up only for PID 1, whose requests carry it. For another
      // request at() could meet a missing key and abort.
      if (pid == 1 && members(request.at("fields")).at("ch").number_value() == 1) {
        ++probeReads;
        EXPECT_EQ(members(response.at("notes")).at("is_valid").string_value(),
                  "the DS18B20 probe's own check; info and the status read never take channel 1 as valid, whatever "
                  "it says")
            << "the card's flag and the probe's read agree here";
      }
    }
    // Without this count the loop would pass even if dump had stopped reading channel 1, since the
    // check on the note would then not run at all.
    EXPECT_EQ(probeReads, 1);
    ASSERT_EQ(card.stop(), "");
  }
}

TEST(DiagMeaning, MasksInHexMissingHardwareNotReported) {
  // A card with one relay and no fans. The rows for what is missing must still appear in info,
  // marked as not reported, rather than vanish or show a zero.
  SimCard card({"-relays", "1", "-fans", "0"});
  ASSERT_EQ(card.startError(), "");
  const ProcessResult config = card.runProgram("re300-diag", "read", {"47"});
  EXPECT_NE(config.out.find("\nlog_mask: 0x"), std::string::npos) << config.out;
  const ProcessResult info = card.runProgram("re300-diag", "info", {});
  EXPECT_EQ(info.exitStatus, 0) << info.err;
  for (const char* row : {"\nstatus.relay_power ", "\nstatus.fan_speed ", "\nstatus.fan_pwm "}) {
    const std::size_t at = info.out.find(row);
    ASSERT_NE(at, std::string::npos) << row << "\n" << info.out;
    // Cuts out the row without the newlines around it. With the match at 10 and the next newline
    // at 40 it takes 29 characters from 11, so 11 to 39. If no newline follows, the length is huge
    // and substr stops at the end.
    const std::string line = info.out.substr(at + 1, info.out.find('\n', at + 1) - at - 1);
    EXPECT_TRUE(line.ends_with(" not reported")) << line;
  }
  ASSERT_EQ(card.stop(), "");
}

TEST(DiagNames, ResponsesPointAtTheirRequestsAndUnnumberedMessagesAreKnown) {
  const ProcessResult describe = diag({"describe", "GetTemperatureResponse"});
  EXPECT_EQ(describe.exitStatus, 0) << describe.err;
  EXPECT_TRUE(describe.out.starts_with("GetTemperatureResponse (PID 2) answers GetTemperatureRequest (PID 1)\n"))
      << describe.out;
  EXPECT_NE(describe.out.find("\n  is_valid = 2: optional bool, default false\n"), std::string::npos) << describe.out;

  // The port does not exist, yet the error is about the name: a response is turned down before the
  // port matters. The status is 1, apart from the bits 4 and 2 that describe reads which were
  // tried.
  const ProcessResult read = diag({"read", "-port", "/nonexistent", "GetTemperatureResponse"});
  EXPECT_EQ(read.exitStatus, 1);
  EXPECT_EQ(read.err,
            "re300-diag: GetTemperatureResponse (PID 2) is a response: read its request, GetTemperatureRequest "
            "(PID 1)\n");

  // The name is given in lower case and still found, and the output shows it in its proper
  // spelling.
  const ProcessResult control = diag({"describe", "systemcontrolrequest"});
  EXPECT_EQ(control.exitStatus, 0) << control.err;
  EXPECT_TRUE(control.out.starts_with("SystemControlRequest: no command identifier the card is known to use"))
      << control.out;
  EXPECT_NE(control.out.find("\nSystemControlResponse\n"), std::string::npos) << control.out;
  const ProcessResult refused = diag({"read", "-port", "/nonexistent", "SystemControlRequest"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_TRUE(refused.err.starts_with("re300-diag: SystemControlRequest has no command identifier the card is known "
                                      "to use: it is not on the read-only allowlist"))
      << refused.err;
}

TEST(DiagDump, TheWholeCardForATicket) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  // The timeout is given as 1500ms and expected back as 1.5s, so the document holds the parsed
  // duration written anew. The text as typed belongs to command_line.
  const ProcessResult r = card.runProgram("re300-diag", "dump", {"-timeout", "1500ms"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const pb::Value doc = parsedJSON(r.out);
  const auto& top = members(doc);
  const auto& run = members(top.at("run"));
  EXPECT_EQ(run.at("port").string_value(), card.device());
  EXPECT_EQ(run.at("baud").number_value(), 115200);
  EXPECT_EQ(run.at("address").number_value(), 0);
  EXPECT_EQ(run.at("timeout").string_value(), "1.5s");
  EXPECT_FALSE(run.at("host").string_value().empty());
  EXPECT_FALSE(run.at("program_version").string_value().empty());
  EXPECT_FALSE(run.at("started").string_value().empty());
  EXPECT_FALSE(run.at("ended").string_value().empty());
  const auto& line = run.at("command_line").list_value();
  // Element 0 is the program itself, so the subcommand is element 1. Three elements are the least
  // that can hold these two and an option.
  ASSERT_GE(line.values_size(), 3);
  EXPECT_EQ(line.values(1).string_value(), "dump");
  EXPECT_TRUE(members(top.at("card")).contains("firmware_version")) << r.out.substr(0, 600);

  int autoRun = 0;
  int log = 0;
  for (const pb::Value& read : top.at("reads").list_value().values()) {
    const auto& f = members(read);
    EXPECT_TRUE(f.contains("at") && f.contains("took")) << "every read made has its time";
    const std::string took = f.contains("took") ? f.at("took").string_value() : "";
    // The first digit must be 1 to 9, which rejects "0s" and also "0.5ms": a duration has to be
    // written in a unit that makes it at least 1, such as "500µs".
    EXPECT_TRUE(std::regex_match(took, std::regex("[1-9][0-9.]*(µs|ms|s)"))) << "never 0s: " << took;
    const int pid = static_cast<int>(members(f.at("request")).at("pid").number_value());
    if (pid == 51) ++autoRun;
    if (pid == 99) {
      ++log;
      const auto& fields = members(members(f.at("request")).at("fields"));
      EXPECT_EQ(fields.at("length").number_value(), 12 * 32) << "the card's twelve records of 32 bytes";
    }
  }
  // 2 + 1 + 2 = 5 on the simulator's default hardware. A card started with other -relays or -fans
  // values would need another number here.
  EXPECT_EQ(autoRun, 5) << "an entry per drive channel: two relays, one luminance, two fans";
  EXPECT_EQ(log, 1);
  const Counts c = summaryOf(doc);
  EXPECT_EQ(c.answered, c.reads);
  EXPECT_EQ(r.err, "re300-diag: " + std::to_string(c.reads) + " reads: " + std::to_string(c.reads) + " answered\n");
  ASSERT_EQ(card.stop(), "");
}

}  // namespace
