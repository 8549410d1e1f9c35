// re300-diag and envobench end to end when the card is not simply there: a
// port that another process holds (locked, or merely open and maybe taking
// the answers) names that process, and re300-diag stops at once with its
// busy status; a card that ignores one kind of request is not called
// unreachable, and what it answered is kept; read -json fails with an object.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <google/protobuf/struct.pb.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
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
constexpr int portBusy = 8;

const pb::Map<std::string, pb::Value>& members(const pb::Value& v) { return v.struct_value().fields(); }

// This test process as another program sees it: "PID n (comm".
std::string thisProcess() {
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  return "PID " + std::to_string(::getpid()) + " (" + comm;
}

// The card's device held open by this process, as another program holds
// it; locked as a second re300-diag or flock(1) locks it.
class HeldPort {
 public:
  HeldPort(const std::string& path, bool locked) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    if (fd_ >= 0 && locked) locked_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  bool open() const { return fd_ >= 0; }
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A port another process has locked is busy at once: the holder named in
// every program's message, nothing sent, and re300-diag's busy status, not
// an unreachable card.
TEST(PortHolder, ALockedPortIsBusyAndNamesItsHolder) {
  SimCard card;
  ASSERT_EQ(card.startError(), "");
  HeldPort held(card.device(), true);
  ASSERT_TRUE(held.locked());
  const std::string busy = "open serial port " + card.device() + ": Serial port busy: held by " + thisProcess();

  for (const char* subcommand : {"info", "dump"}) {
    SCOPED_TRACE(subcommand);
    const ProcessResult r = card.runProgram("re300-diag", subcommand, {});
    EXPECT_EQ(r.exitStatus, portBusy) << r.err;
    std::vector<std::string> err = lines(r.err);
    while (!err.empty() && err.back().empty()) err.pop_back();
    ASSERT_GE(err.size(), 2u) << r.err;
    EXPECT_TRUE(err[0].starts_with("re300-diag: read GetSystemConfigRequest (PID 47): write PID 47: " + busy)) << r.err;
    EXPECT_TRUE(err[0].ends_with("): stop it first")) << r.err;
    EXPECT_EQ(r.err.find("unreachable"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" 0 answered, "), std::string::npos) << r.err;
    EXPECT_TRUE(err.back().ends_with(" not read")) << "the summary last: " << r.err;
  }
  const pb::Value doc = parsedJSON(card.runProgram("re300-diag", "dump", {}).out);
  const auto& summary = members(members(doc).at("summary"));
  EXPECT_TRUE(summary.at("port_busy").bool_value());
  EXPECT_FALSE(summary.at("unreachable").bool_value());
  EXPECT_EQ(summary.at("failed").number_value(), 0);

  const ProcessResult read = card.runProgram("re300-diag", "read", {"temperature"});
  EXPECT_EQ(read.exitStatus, portBusy) << read.err;
  EXPECT_TRUE(read.err.starts_with("re300-diag: read GetTemperatureRequest (PID 1): write PID 1: " + busy)) << read.err;

  const ProcessResult bench = card.run("status", {});
  EXPECT_EQ(bench.exitStatus, 1) << bench.err;
  EXPECT_TRUE(bench.err.starts_with("envobench: write PID 67: " + busy)) << bench.err;
  EXPECT_TRUE(firstLine(bench.err).ends_with("): stop it first")) << bench.err;
  ASSERT_EQ(card.stop(), "");
  EXPECT_TRUE(card.requests().empty()) << "nothing reached the card";
}

// A port another process merely has open (it may be reading the answers
// away): a read the card did not answer names that process in place of the
// settings to check, in both programs.
TEST(PortHolder, ATimeOutNamesAnotherProcessThatHasThePortOpen) {
  SimCard card({"-drop", "1", "-drop", "67"});
  ASSERT_EQ(card.startError(), "");
  HeldPort held(card.device(), false);
  ASSERT_TRUE(held.open());
  const std::string also =
      card.device() + " is also open in " + thisProcess();

  const ProcessResult read = card.runProgram("re300-diag", "read", {"-timeout", "300ms", "temperature"});
  EXPECT_EQ(read.exitStatus, 1) << read.err;
  const std::vector<std::string> err = lines(read.err);
  ASSERT_GE(err.size(), 2u) << read.err;
  EXPECT_EQ(err[0], "re300-diag: read GetTemperatureRequest (PID 1): no answer within 300ms");
  EXPECT_TRUE(err[1].starts_with("re300-diag: hint: " + also)) << read.err;
  EXPECT_TRUE(err[1].ends_with("), which may take the card's answers: stop it first")) << read.err;
  EXPECT_EQ(read.err.find("re300.baud"), std::string::npos) << "the holder instead of the settings: " << read.err;

  const ProcessResult bench = card.run("status", {});
  EXPECT_EQ(bench.exitStatus, 1) << bench.err;
  const std::vector<std::string> benchErr = lines(bench.err);
  ASSERT_GE(benchErr.size(), 2u) << bench.err;
  EXPECT_EQ(benchErr[0], "envobench: awaiting PID 68: context deadline exceeded");
  EXPECT_TRUE(benchErr[1].starts_with(also)) << bench.err;
  ASSERT_EQ(card.stop(), "");
}

// The same time-out without another holder keeps the settings' hint.
TEST(PortHolder, WithoutAnotherHolderTheHintNamesTheSettings) {
  SimCard card({"-drop", "1"});
  ASSERT_EQ(card.startError(), "");
  const ProcessResult read = card.runProgram("re300-diag", "read", {"-timeout", "300ms", "temperature"});
  EXPECT_EQ(read.exitStatus, 1) << read.err;
  EXPECT_NE(read.err.find("re300-diag: hint: nothing answered: check the port"), std::string::npos) << read.err;
  EXPECT_EQ(read.err.find("also open"), std::string::npos) << read.err;
  ASSERT_EQ(card.stop(), "");
}

int count(const pb::Map<std::string, pb::Value>& summary, const char* member) {
  return static_cast<int>(summary.at(member).number_value());
}

// A card that answers no read of one request message (older firmware
// ignores what it does not know): after three unanswered reads in a row its
// status is asked, it answers, the three count as failed, the rest of that
// message are skipped and named, and every other read is made and kept.
TEST(Unanswered, ACardThatIgnoresOneRequestIsNotUnreachable) {
  for (const char* pid : {"25", "39"}) {
    SCOPED_TRACE(pid);
    SimCard card({"-drop", pid});
    ASSERT_EQ(card.startError(), "");
    const ProcessResult r = card.runProgram("re300-diag", "dump", {"-timeout", "500ms"});
    EXPECT_EQ(r.exitStatus, someFailed) << r.err;
    const pb::Value doc = parsedJSON(r.out);
    const auto& top = members(doc);
    const auto& summary = members(top.at("summary"));
    EXPECT_FALSE(summary.at("unreachable").bool_value());
    EXPECT_EQ(count(summary, "failed"), 3);
    EXPECT_EQ(count(summary, "not_read"), 0);
    const std::string name = std::string(pid) == "25" ? "GetSensorStatusRequest" : "GetSensorAttributeRequest";
    ASSERT_EQ(summary.at("skipped_requests").list_value().values_size(), 1);
    EXPECT_EQ(summary.at("skipped_requests").list_value().values(0).string_value(), name);
    int ofPid = 0, skipped = 0, answered = 0;
    for (const pb::Value& read : top.at("reads").list_value().values()) {
      const auto& f = members(read);
      const bool dropped = members(f.at("request")).at("pid").number_value() == std::stoi(pid);
      ofPid += dropped;
      if (f.contains("skipped")) {
        ++skipped;
        EXPECT_TRUE(dropped) << "only the ignored request's reads are skipped";
      }
      if (f.contains("response")) ++answered;
    }
    EXPECT_EQ(skipped, count(summary, "skipped"));
    EXPECT_EQ(skipped, ofPid - 3);
    EXPECT_GE(skipped, 1);
    EXPECT_EQ(answered, count(summary, "reads") - ofPid) << "every other read answered";
    EXPECT_EQ(count(summary, "answered") + count(summary, "refused"), answered);
    EXPECT_EQ(count(summary, "reads"), top.at("reads").list_value().values_size()) << "the summary counts what it lists";
    EXPECT_TRUE(members(top.at("card")).contains("firmware_version")) << r.out.substr(0, 400);
    EXPECT_EQ(r.err.find("unreachable"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the card answered its status but no " + name + " read"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::to_string(skipped) + " skipped (" + name + ")"), std::string::npos) << r.err;
    ASSERT_EQ(card.stop(), "");
  }
}

// info reads none of those requests and reads all six; three different
// sections unanswered in a row are failed as such and the rest still read.
TEST(Unanswered, InfoKeepsWhatWasAnswered) {
  struct Case {
    std::vector<std::string> sim;
    int status;
    std::string summary;
  };
  for (const Case& c : std::vector<Case>{
           {{"-drop", "25"}, 0, "re300-diag: 6 reads: 6 answered"},
           {{"-drop", "39"}, 0, "re300-diag: 6 reads: 6 answered"},
           {{"-drop", "47", "-drop", "1025", "-drop", "21"}, someFailed, "re300-diag: 6 reads: 3 answered, 3 failed"},
       }) {
    SCOPED_TRACE(c.summary);
    SimCard card(c.sim);
    ASSERT_EQ(card.startError(), "");
    const ProcessResult r = card.runProgram("re300-diag", "info", {"-timeout", "500ms"});
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    std::vector<std::string> err = lines(r.err);
    while (!err.empty() && err.back().empty()) err.pop_back();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), c.summary) << r.err;
    EXPECT_NE(r.out.find("\nstatus.temperature[0] "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\npower.main_voltage "), std::string::npos) << r.out;
    ASSERT_EQ(card.stop(), "");
  }
}

// A script reading read -json gets one object on standard output for a
// failure too: the request where the name resolved, and the error.
TEST(ReadJSON, AFailedReadWritesAnErrorObject) {
  struct Case {
    std::vector<std::string> args;
    bool request;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{"-json", "-port", "/nonexistent/tty", "temperature", "ch=2"},
            true,
            "read GetTemperatureRequest (PID 1): write PID 1: open serial port /nonexistent/tty: No such file or "
            "directory"},
           {{"-json", "-port", "/nonexistent/tty", "nosuchrequest"}, false, "unknown request \"nosuchrequest\""},
       }) {
    ProcessOptions o;
    o.args = {"read"};
    o.args.insert(o.args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = runProcess(builtProgram("re300-diag"), o);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    const pb::Value v = parsedJSON(r.out);
    EXPECT_EQ(members(v).contains("request"), c.request) << r.out;
    if (c.request) {
      const auto& request = members(members(v).at("request"));
      EXPECT_EQ(request.at("pid").number_value(), 1);
      EXPECT_EQ(request.at("name").string_value(), "GetTemperatureRequest");
      EXPECT_EQ(members(request.at("fields")).at("ch").number_value(), 2);
    }
    const std::string error = members(v).at("error").string_value();
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ("re300-diag: " + firstLine(error), firstLine(r.err)) << "the error as standard error says it";
  }

  SimCard card({"-drop", "1"});
  ASSERT_EQ(card.startError(), "");
  const ProcessResult late = card.runProgram("re300-diag", "read", {"-json", "-timeout", "300ms", "temperature"});
  EXPECT_EQ(late.exitStatus, 1) << late.err;
  const std::string error = members(parsedJSON(late.out)).at("error").string_value();
  EXPECT_TRUE(error.starts_with("read GetTemperatureRequest (PID 1): no answer within 300ms\nhint: ")) << error;
  ASSERT_EQ(card.stop(), "");
}

}  // namespace
