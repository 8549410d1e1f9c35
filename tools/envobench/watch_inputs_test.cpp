/*
 * Checks the line formats, a single poll and the whole watch loop without a card. A ScriptedClient
 * stands in for both the client and the diagnostic caller; its callbacks get a call number counted
 * from 0, which the tests use to fail or cancel at a chosen poll, and its trace shows the order of
 * requests. Output goes to a string stream, and lines() replaces the changing timestamps with "T"
 * so that whole lines can be compared.
 */
#include "tools/envobench/watch_inputs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "internal/re300/command_ids.h"
#include "proto/re300/re300.pb.h"
#include "testing/scripted_client.h"

namespace envobench {
namespace {

using namespace std::chrono_literals;
namespace gen = com::protobuf::gen;
using testsupport::ScriptedClient;

// Spelled out instead of taken from watchHeader, so that a change to the column names or their
// order makes these tests fail.
const std::string header =
    "timestamp,opendoor_p18,glass_p16,rain_p19,lum1_p15,lum2_p14,lum_adj_p13,ds18b20_p8_c\n";
// RFC 3339 with a variable fraction and the local zone.
const std::string timestampPattern = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d))";

// A status with some readings marked invalid, among them the second luminance and temperature
// channel 1. Their values must still appear in the line, as 1e+06 and 21.75.
re300::Status inputs() {
  re300::Status s;
  s.Door = {{0, true}, {1, false}};
  s.Glass = {{0, true}};
  s.Luminance = {{320, true}, {1e6f, false}};
  s.ExternControl = {{55.5f, true}};
  // Channel 1 is the DS18B20; the readings model never marks it valid.
  s.Temperature = {{24.5f, true}, {21.75f, false}, {26, true}};
  return s;
}

gen::GetSlaveShareResponse rain(std::vector<float> values) {
  gen::GetSlaveShareResponse r;
  for (float v : values) r.add_rain(v);
  return r;
}

// The output's lines with every leading timestamp checked and replaced by "T".
std::vector<std::string> lines(const std::string& out) {
  // timestampPattern already holds two groups, the fraction and the zone, so the rest of the line
  // is group 3. Another group in the pattern would shift that index.
  static const std::regex stamped("^" + timestampPattern + "(,.*)$");
  std::vector<std::string> result;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.starts_with("timestamp,")) {
      result.push_back(line);
    } else if (std::regex_match(line, m, stamped)) {
      result.push_back("T" + m[3].str());
    } else {
      // The odd line is kept as well as reported, so the caller's comparison shows where it stood.
      ADD_FAILURE() << "line without a timestamp: " << line;
      result.push_back(line);
    }
  }
  // getline accepts a last line without a line feed, so the ending needs its own check.
  EXPECT_TRUE(out.empty() || out.ends_with("\n"));
  return result;
}

// The cases separate a reported zero from a missing reading: rain {0} prints 0, an empty rain list
// prints nothing. In "one of each" the only temperature is channel 0, so the last field, which
// takes channel 1, stays empty.
TEST(WatchLine, ColumnsFromTheStatusAndTheShareResponse) {
  struct Case {
    std::string name;
    re300::Status status;
    gen::GetSlaveShareResponse share;
    std::string want;
  };
  re300::Status oneEach;
  oneEach.Door = {{1, true}};
  oneEach.Luminance = {{12.25f, true}};
  oneEach.Temperature = {{24.5f, true}};
  const std::vector<Case> cases = {
      {"full card", inputs(), rain({0.25f}), "T,0|1,0,0.25,320,1e+06,55.5,21.75\n"},
      {"two rain inputs", inputs(), rain({1, 0}), "T,0|1,0,1|0,320,1e+06,55.5,21.75\n"},
      {"no rain list", inputs(), rain({}), "T,0|1,0,,320,1e+06,55.5,21.75\n"},
      {"one of each", oneEach, rain({0}), "T,1,,0,12.25,,,\n"},
      {"nothing reported", re300::Status{}, rain({}), "T,,,,,,,\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(watchLine("T", c.status, c.share), c.want) << c.name;
}

TEST(WatchErrorLine, QuotesTheErrorOnOneLine) {
  EXPECT_EQ(watchErrorLine("T", base::newError("read PID 68 status: context deadline exceeded")),
            "T,ERROR,\"read PID 68 status: context deadline exceeded\",\n");
  // The text holds quote marks, a line feed and a backslash; each must come out escaped with a
  // backslash, not doubled as is common in CSV.
  EXPECT_EQ(watchErrorLine("T", base::newError("a \"b\"\nc\\d")), "T,ERROR,\"a \\\"b\\\"\\nc\\\\d\",\n");
}

TEST(WatchTimestamp, IsRfc3339InTheLocalZone) {
  EXPECT_TRUE(std::regex_match(watchTimestamp(), std::regex(timestampPattern))) << watchTimestamp();
}

TEST(PollInputs, ReadsTheStatusThenTheShareForAddressZero) {
  ScriptedClient card;
  card.onStatus = [](int) -> base::Result<re300::Status> { return inputs(); };
  card.onDiagnostic = [](int, google::protobuf::MessageLite& resp) {
    // The cast is unchecked and relies on pollInputs passing a GetSlaveShareResponse for this
    // request.
    static_cast<gen::GetSlaveShareResponse&>(resp).add_rain(0.25f);
    return base::Error();
  };
  auto line = pollInputs(base::Context::background(), card, card);
  ASSERT_TRUE(line.has_value()) << line.error().text();
  EXPECT_EQ(lines(*line), std::vector<std::string>{"T,0|1,0,0.25,320,1e+06,55.5,21.75"});
  EXPECT_EQ(card.trace(), (std::vector<std::string>{"status", "diagnostic 89"}));

  gen::GetSlaveShareRequest req;
  ASSERT_TRUE(req.ParseFromString(card.calls[1].request));
  EXPECT_TRUE(req.has_address());
  EXPECT_EQ(req.address(), 0);
  // Present and 0 on the wire: field 1, varint 0.
  EXPECT_EQ(card.calls[1].request, std::string("\x08\x00", 2));
}

TEST(PollInputs, StatusErrorsAreWrappedDiagnosticErrorsAreNot) {
  const base::Error linkDown = base::newError("read PID 67: serial port closed");
  {
    ScriptedClient card;
    card.onStatus = [](int) -> base::Result<re300::Status> { return std::unexpected(base::ErrDeadlineExceeded); };
    auto line = pollInputs(base::Context::background(), card, card);
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error().text(), "read PID 68 status: context deadline exceeded");
    EXPECT_TRUE(base::errorIs(line.error(), base::ErrDeadlineExceeded));
    // No diagnostic call in the trace: the share read is skipped once the status read has failed.
    EXPECT_EQ(card.trace(), std::vector<std::string>{"status"});
  }
  {
    ScriptedClient card;
    // Status is left unscripted and succeeds by default, so the poll gets as far as the share
    // read.
    card.onDiagnostic = [&](int, google::protobuf::MessageLite&) { return linkDown; };
    auto line = pollInputs(base::Context::background(), card, card);
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error(), linkDown);
  }
}

// Four polls run: the first prints data, the second fails in the status read, the third fails in
// the share read, and the fourth is cancelled and prints nothing.
TEST(WatchInputs, FailedPollsPrintErrorLinesAndTheWatchGoesOn) {
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  ScriptedClient card;
  card.onStatus = [cancel = cancel](int n) -> base::Result<re300::Status> {
    if (n == 1) return std::unexpected(base::ErrDeadlineExceeded);
    if (n == 3) {
      // A signal while the fourth poll's exchange runs.
      cancel();
      return std::unexpected(base::ErrCanceled);
    }
    return inputs();
  };
  // This count is separate from the one for status reads. The second poll never got here, so n ==
  // 1 belongs to the third poll.
  card.onDiagnostic = [](int n, google::protobuf::MessageLite&) {
    return n == 1 ? base::newError("PID 89 answered \"late\"\nby 2s") : base::Error();
  };
  std::ostringstream out;
  EXPECT_FALSE(watchInputs(ctx, card, card, 1ms, out));
  EXPECT_EQ(lines(out.str()), (std::vector<std::string>{
                                  header.substr(0, header.size() - 1),
                                  "T,0|1,0,,320,1e+06,55.5,21.75",
                                  "T,ERROR,\"read PID 68 status: context deadline exceeded\",",
                                  "T,ERROR,\"PID 89 answered \\\"late\\\"\\nby 2s\",",
                              }));
  EXPECT_EQ(card.trace(), (std::vector<std::string>{"status", "diagnostic 89", "status", "status",
                                                    "diagnostic 89", "status"}));
}

TEST(WatchInputs, SignalDuringThePauseEndsTheWatchAtOnce) {
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  ScriptedClient card;
  card.onDiagnostic = [cancel = cancel](int n, google::protobuf::MessageLite&) {
    if (n == 0) cancel();  // arrives after the first poll's reads
    return base::Error();
  };
  std::ostringstream out;
  const auto began = std::chrono::steady_clock::now();
  // With a pause of a minute, returning within 30 seconds shows that the cancellation cut the wait
  // short.
  EXPECT_FALSE(watchInputs(ctx, card, card, 1min, out));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  // The poll that was under way still prints its line.
  EXPECT_EQ(lines(out.str()), (std::vector<std::string>{header.substr(0, header.size() - 1), "T,,,,,,,"}));
  EXPECT_EQ(card.trace(), (std::vector<std::string>{"status", "diagnostic 89"}));
}

TEST(WatchInputs, CancelledBeforeTheFirstPollPrintsOnlyTheHeader) {
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  cancel();
  ScriptedClient card;
  // The read has to fail for this outcome: after a successful poll the watch writes the data line
  // even if the context is already cancelled.
  card.onStatus = [](int) -> base::Result<re300::Status> { return std::unexpected(base::ErrCanceled); };
  std::ostringstream out;
  EXPECT_FALSE(watchInputs(ctx, card, card, 1s, out));
  EXPECT_EQ(out.str(), header);
}

// The status callback marks a poll's start and takes 60ms, and the diagnostic callback marks its
// end. Were the 100ms counted from the start, the measured gap would be only about 40ms.
TEST(WatchInputs, ThePauseIsMeasuredFromTheEndOfEachPoll) {
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  ScriptedClient card;
  std::vector<std::chrono::steady_clock::time_point> pollStart, pollEnd;
  card.onStatus = [&](int) -> base::Result<re300::Status> {
    pollStart.push_back(std::chrono::steady_clock::now());
    std::this_thread::sleep_for(60ms);  // a slow card
    return re300::Status{};
  };
  card.onDiagnostic = [&, cancel = cancel](int n, google::protobuf::MessageLite&) {
    pollEnd.push_back(std::chrono::steady_clock::now());
    if (n == 2) cancel();
    return base::Error();
  };
  std::ostringstream out;
  EXPECT_FALSE(watchInputs(ctx, card, card, 100ms, out));
  // The third poll cancels the context during its share read, so no fourth one starts.
  ASSERT_EQ(pollStart.size(), 3u);
  for (std::size_t i = 1; i < pollStart.size(); ++i) {
    EXPECT_GE(pollStart[i] - pollEnd[i - 1], 100ms) << i;
  }
}

// A stream that refuses every write after the first n lines.
class FailingAfter : public std::streambuf {
 public:
  explicit FailingAfter(int lines) : left_(lines) {}
  std::string written;

 protected:
  // No buffer is set up, so each character arrives here on its own. Returning eof makes the stream
  // record a failure, while returning the character reports success. The count drops only at a
  // line feed, so an accepted line is stored whole.
  int_type overflow(int_type ch) override {
    if (left_ <= 0) return traits_type::eof();
    written += traits_type::to_char_type(ch);
    if (ch == '\n') --left_;
    return ch;
  }

 private:
  int left_;
};

// A full disk or a dead terminal ends the watch with its error instead of
// polling on for ever with nothing seen.
TEST(WatchInputs, AnOutputThatFailsEndsTheWatchWithItsError) {
  for (int lines : {0, 2}) {
    SCOPED_TRACE(lines);
    ScriptedClient card;
    FailingAfter sink(lines);
    std::ostream out(&sink);
    EXPECT_EQ(watchInputs(base::Context::background(), card, card, 1ms, out).text(), "write output: stream failed");
    // With 0 the header fails and no poll runs. With 2 the header and the first data line pass and
    // the second data line fails, so two polls have made four requests.
    EXPECT_EQ(static_cast<int>(card.trace().size()), 2 * lines) << "no poll after the failure";
  }
}

}  // namespace
}  // namespace envobench
