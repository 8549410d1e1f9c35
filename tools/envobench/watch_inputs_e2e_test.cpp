// watch-inputs end to end: the built program over the real serial transport
// against the simulated card, ended by a signal as an operator ends it.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testing/sim_fixture.h"
#include "testing/transcript.h"

namespace envobench {
namespace {

namespace transcript = testsupport::transcript;

using namespace std::chrono_literals;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::SimCard;

const std::string header = "timestamp,opendoor_p18,glass_p16,rain_p19,lum1_p15,lum2_p14,lum_adj_p13,ds18b20_p8_c";
// Closed door, whole glass, no rain, both luminances, the external control
// input and the DS18B20 probe of the simulated card.
const std::string dry = "T,0,0,0,412,398,50,21.75";
using transcript::status;
const std::string share = "89 address=0 answered";

// The output's lines, every one ending with a line feed, with each leading
// RFC 3339 timestamp checked and written as T.
std::vector<std::string> stampedLines(const std::string& out) {
  static const std::regex stamped(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d)(,.*)$)");
  EXPECT_TRUE(out.ends_with("\n")) << out;
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < out.size()) {
    std::size_t end = out.find('\n', begin);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(begin, end - begin);
    std::smatch m;
    if (std::regex_match(line, m, stamped)) line = "T" + m[3].str();
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

// A condition for ProcessOptions::signalWhen: the card has logged at least n
// requests with identifier cmd, and then `after` has passed.
std::function<bool()> afterRequests(const SimCard& card, int cmd, std::size_t n,
                                    std::chrono::milliseconds after = 0ms) {
  auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [&card, cmd, n, after, since] {
    if (!*since) {
      std::size_t seen = 0;
      for (const auto& r : card.requestsSoFar()) seen += r.cmd == cmd ? 1 : 0;
      if (seen < n) return false;
      *since = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - **since >= after;
  };
}

struct WatchCase {
  std::string name{};
  std::vector<std::string> sim{};
  int signal = SIGINT;
  int signalCmd = 89;         // the signal follows the n-th request with this identifier
  std::size_t signalAfter = 3;

  // Lines after the header: these first, then only `rest` lines (at least minRest).
  std::vector<std::string> first{};
  std::string rest = dry;
  std::size_t minRest = 0;
  std::vector<std::string> traceStart{};
};

std::ostream& operator<<(std::ostream& os, const WatchCase& c) { return os << c.name; }

const std::vector<WatchCase> watchCases = {
    {.name = "InterruptEndsTheWatch", .first = {dry, dry}, .minRest = 1, .traceStart = {status, share, status, share}},
    {.name = "TerminationEndsTheWatch",
     .signal = SIGTERM,
     .first = {dry, dry},
     .minRest = 1,
     .traceStart = {status, share, status, share}},
    {.name = "StatusTimeOutPrintsAnErrorLineAndTheWatchGoesOn",
     .sim = {"-drop", "67,times=1"},
     .first = {"T,ERROR,\"read PID 68 status: awaiting PID 68: context deadline exceeded\",", dry},
     .minRest = 1,
     .traceStart = {"67 dropped", status, share, status, share}},
    {.name = "ShareReadErrorIsPrintedUnchanged",
     .sim = {"-drop", "89,times=1"},
     .first = {"T,ERROR,\"awaiting PID 90: context deadline exceeded\",", dry},
     .minRest = 1,
     .traceStart = {status, "89 address=0 dropped", status, share}},
    {.name = "InterruptDuringAPollPrintsNothingForIt",
     // The third status read is answered only after the signal.
     .sim = {"-delay", "67,after=2,by=5s"},
     .signalCmd = 67,
     .signalAfter = 3,
     .first = {dry, dry},
     .traceStart = {status, share, status, share, status}},
};

class WatchInputsEndToEnd : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchInputsEndToEnd, LinesUntilTheSignalThenExitZero) {
  const WatchCase& c = GetParam();
  SimCard card(c.sim);
  ASSERT_EQ(card.startError(), "");
  ProcessOptions opts;
  opts.signal = c.signal;
  opts.signalWhen = afterRequests(card, c.signalCmd, c.signalAfter, 50ms);
  ProcessResult r = card.run("watch-inputs", {"-interval", "100ms"}, opts);
  ASSERT_EQ(r.failure, "");
  EXPECT_TRUE(r.signalSent);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 0);

  std::vector<std::string> lines = stampedLines(r.out);
  ASSERT_GE(lines.size(), 1 + c.first.size() + c.minRest) << r.out;
  EXPECT_EQ(lines[0], header);
  for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(lines[1 + i], c.first[i]) << i;
  for (std::size_t i = 1 + c.first.size(); i < lines.size(); ++i) EXPECT_EQ(lines[i], c.rest) << i;

  ASSERT_EQ(card.stop(), "");
  std::vector<std::string> trace = card.trace();
  ASSERT_GE(trace.size(), c.traceStart.size());
  EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + static_cast<long>(c.traceStart.size())),
            c.traceStart);
  // Every share request asks for address 0; nothing but reads was sent.
  for (const auto& req : card.requests()) {
    EXPECT_TRUE(req.cmd == 67 || req.cmd == 89) << req.brief();
    if (req.cmd == 89) {
      EXPECT_EQ(req.fields.count("address") ? req.fields.at("address") : "absent", "0");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, WatchInputsEndToEnd, ::testing::ValuesIn(watchCases),
                         [](const ::testing::TestParamInfo<WatchCase>& info) { return info.param.name; });

TEST(WatchInputsEndToEnd, RainComesFromTheShareResponse) {
  // Rain comes and goes every 150 ms; a dozen polls a little over 100 ms
  // apart see both.
  SimCard card({"-rain-period", "150ms"});
  ASSERT_EQ(card.startError(), "");
  ProcessOptions opts;
  opts.signal = SIGINT;
  opts.signalWhen = afterRequests(card, 89, 12);
  ProcessResult r = card.run("watch-inputs", {"-interval", "100ms"}, opts);
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 0);

  static const std::regex data(R"(^T,0,0,(0|1),412,398,50,21\.75$)");
  std::set<std::string> rain;
  std::vector<std::string> lines = stampedLines(r.out);
  ASSERT_GE(lines.size(), 12u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, data)) << lines[i];
    rain.insert(m[1]);
  }
  EXPECT_EQ(rain, (std::set<std::string>{"0", "1"}));
  ASSERT_EQ(card.stop(), "");
}

}  // namespace
}  // namespace envobench
