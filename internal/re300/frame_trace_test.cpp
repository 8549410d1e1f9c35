// The frame trace from the bytes a transport would show it: one JSON line per
// frame with its envelope's identifiers, frames cut out of reads however the
// reads split them, and noise and broken frames recorded with their error.
#include "internal/re300/frame_trace.h"

#include <gtest/gtest.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/context.h"
#include "internal/base/timestamp.h"
#include "internal/re300/frame.h"
#include "testing/frames.h"
#include "testing/temp_dir.h"

namespace re300 {
namespace {

namespace fs = std::filesystem;
namespace pb = google::protobuf;
using testsupport::Bytes;

class FrameTraceTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = (dir_.path() / "trace.jsonl").string(); }

  // The trace's lines, each parsed.
  std::vector<pb::Struct> lines() const {
    std::ifstream f(path_);
    std::vector<pb::Struct> out;
    for (std::string line; std::getline(f, line);) {
      pb::Struct s;
      EXPECT_TRUE(pb::util::JsonStringToMessage(line, &s).ok()) << line;
      out.push_back(s);
    }
    return out;
  }

  testsupport::TempDir dir_{"frame_trace_test."};
  std::string path_;
};

Bytes envelopeFrame(std::int32_t cmd, std::int32_t reqid, std::string payload) {
  testsupport::Wrapper env;
  env.set_cmd(cmd);
  env.set_reqid(reqid);
  env.set_payload(std::move(payload));
  return testsupport::frameOf(env);
}

TEST_F(FrameTraceTest, RecordsEachFrameWithItsEnvelope) {
  const Bytes request = envelopeFrame(67, 1, "");
  const Bytes answer = envelopeFrame(68, 1, std::string("\x50\x00", 2));
  Bytes broken = envelopeFrame(68, 2, "x");
  broken.back() ^= 0xff;  // the checksum
  {
    auto trace = FrameTrace::open(path_, TraceLink{}, [](std::int32_t cmd, std::string_view, base::Json& record) {
      if (cmd == 68) record.set("message", base::Json::text("GetControlCardStatusResponse"));
    });
    ASSERT_TRUE(trace) << trace.error().text();
    (*trace)->written(request);
    // The answer arrives in two reads behind noise, then a frame that fails.
    Bytes first = {0x00, 0x42};
    first.insert(first.end(), answer.begin(), answer.begin() + 3);
    (*trace)->read(first);
    (*trace)->read(std::span(answer).subspan(3));
    (*trace)->read(broken);
  }
  std::vector<pb::Struct> got = lines();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().fields().at("event").string_value(), "run");
  got.erase(got.begin());
  // The broken frame whole, as it came, with its checksum error.
  ASSERT_EQ(got.size(), 4u);
  const auto& sent = got[0].fields();
  EXPECT_EQ(sent.at("dir").string_value(), "sent");
  EXPECT_EQ(sent.at("cmd").number_value(), 67);
  EXPECT_EQ(sent.at("reqid").number_value(), 1);
  EXPECT_FALSE(sent.contains("message")) << "the describer names only what it knows";
  EXPECT_TRUE(sent.at("time").string_value().ends_with("Z")) << "UTC";

  EXPECT_EQ(got[1].fields().at("hex").string_value(), "0042");
  EXPECT_EQ(got[1].fields().at("error").string_value(), "not a frame");
  const auto& received = got[2].fields();
  EXPECT_EQ(received.at("dir").string_value(), "received");
  EXPECT_EQ(received.at("cmd").number_value(), 68);
  EXPECT_EQ(received.at("payload_hex").string_value(), "5000");
  EXPECT_EQ(received.at("message").string_value(), "GetControlCardStatusResponse");
  EXPECT_EQ(received.at("hex").string_value().size(), answer.size() * 2);
  EXPECT_NE(got[3].fields().at("error").string_value().find("checksum"), std::string::npos)
      << got[3].fields().at("error").string_value();
  EXPECT_EQ(got[3].fields().at("hex").string_value().size(), broken.size() * 2) << "every byte, in one record";
}

// Bytes before a refused header are noise of their own; a refused length
// keeps only the header, so a frame behind it is still found.
TEST_F(FrameTraceTest, SplitsNoiseFromARefusedFrame) {
  Bytes broken = envelopeFrame(68, 2, "x");
  broken.back() ^= 0xff;
  const Bytes good = envelopeFrame(68, 3, "");
  Bytes bytes = {0x01, 0x02};
  bytes.insert(bytes.end(), broken.begin(), broken.end());
  bytes.insert(bytes.end(), {Start, Version, 0xff, 0xff});  // a length beyond the limit
  bytes.insert(bytes.end(), good.begin(), good.end());
  {
    auto trace = FrameTrace::open(path_, TraceLink{});
    ASSERT_TRUE(trace);
    (*trace)->read(bytes);
  }
  std::vector<pb::Struct> got = lines();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1].fields().at("hex").string_value(), "0102");
  EXPECT_EQ(got[1].fields().at("error").string_value(), "not a frame");
  EXPECT_NE(got[2].fields().at("error").string_value().find("checksum"), std::string::npos);
  EXPECT_EQ(got[2].fields().at("hex").string_value().size(), broken.size() * 2);
  EXPECT_EQ(got[3].fields().at("hex").string_value(), "d503ffff");
  EXPECT_FALSE(got[3].fields().at("error").string_value().empty());
  EXPECT_EQ(got[4].fields().at("reqid").number_value(), 3);
}

TEST_F(FrameTraceTest, AppendsAndReportsAFileItCannotOpen) {
  for (int run = 0; run < 2; ++run) {
    auto trace = FrameTrace::open(path_, TraceLink{});
    ASSERT_TRUE(trace);
    (*trace)->written(envelopeFrame(1, run + 1, ""));
  }
  EXPECT_EQ(lines().size(), 4u) << "a run record and a frame per run";
  auto bad = FrameTrace::open((dir_.path() / "missing" / "t.jsonl").string(), TraceLink{});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("open trace ")) << bad.error().text();
}

// Each run starts with a record of who recorded it and over which link, so
// runs appended to one file can be told apart.
TEST_F(FrameTraceTest, StartsWithTheRunRecord) {
  {
    auto trace = FrameTrace::open(path_, TraceLink{.port = "/dev/ttyUSB0",
                                                   .usb = "1a86:7523",
                                                   .baud = 9600,
                                                   .address = 3,
                                                   .timeout = std::chrono::milliseconds(1500)});
    ASSERT_TRUE(trace) << trace.error().text();
  }
  const std::vector<pb::Struct> got = lines();
  ASSERT_EQ(got.size(), 1u);
  const auto& run = got[0].fields();
  EXPECT_EQ(run.at("event").string_value(), "run");
  EXPECT_EQ(run.at("port").string_value(), "/dev/ttyUSB0");
  EXPECT_EQ(run.at("usb").string_value(), "1a86:7523");
  EXPECT_EQ(run.at("baud").number_value(), 9600);
  EXPECT_EQ(run.at("address").number_value(), 3);
  EXPECT_EQ(run.at("timeout").string_value(), "1.5s");
  EXPECT_FALSE(run.at("version").string_value().empty());
  EXPECT_EQ(run.at("program").string_value(), "re300_trace_test");
  ASSERT_GE(run.at("command_line").list_value().values_size(), 1);
  EXPECT_TRUE(run.at("command_line").list_value().values(0).string_value().ends_with("re300_trace_test"));
}

// What went wrong on the link is recorded where it happened: a port that
// would not open, the port dropped, and an answer that never came, with the
// bytes of the incomplete frame recorded before the time-out.
TEST_F(FrameTraceTest, RecordsOpenFailuresDropsAndTimeOuts) {
  const Bytes answer = envelopeFrame(68, 1, "");
  const auto deadline = std::chrono::system_clock::now();
  {
    auto trace = FrameTrace::open(path_, TraceLink{});
    ASSERT_TRUE(trace);
    (*trace)->openFailed("/dev/ttyUSB9", base::newError("open serial port /dev/ttyUSB9: no such file or directory"));
    (*trace)->opened("/dev/ttyUSB0");
    (*trace)->written(envelopeFrame(67, 1, ""));
    (*trace)->read(std::span(answer).first(4));
    (*trace)->answerMissed(base::ErrDeadlineExceeded, deadline);
    (*trace)->written(envelopeFrame(67, 2, ""));
    (*trace)->answerMissed(base::newError("read: input/output error"), std::nullopt);
    (*trace)->dropped("read", base::newError("input/output error"));
  }
  const std::vector<pb::Struct> got = lines();
  std::vector<std::string> kinds;
  for (const pb::Struct& s : got) {
    const auto& f = s.fields();
    kinds.push_back(f.contains("event") ? f.at("event").string_value() : f.at("dir").string_value());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"run", "open_failed", "open", "sent", "received", "timeout", "sent",
                                             "no_answer", "dropped"}));
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[1].fields().at("port").string_value(), "/dev/ttyUSB9");
  EXPECT_NE(got[1].fields().at("error").string_value().find("no such file"), std::string::npos);
  EXPECT_EQ(got[4].fields().at("error").string_value(), "incomplete frame");
  EXPECT_EQ(got[4].fields().at("hex").string_value().size(), 8u) << "the four bytes that came";
  const auto& timeout = got[5].fields();
  EXPECT_EQ(timeout.at("cmd").number_value(), 67);
  EXPECT_EQ(timeout.at("reqid").number_value(), 1);
  EXPECT_EQ(timeout.at("bytes_seen").number_value(), 4);
  EXPECT_EQ(timeout.at("deadline").string_value(),
            base::formatTimestamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(deadline), 0));
  EXPECT_EQ(got[7].fields().at("bytes_seen").number_value(), 0);
  EXPECT_FALSE(got[7].fields().contains("deadline"));
  EXPECT_EQ(got[8].fields().at("operation").string_value(), "read");
}

// The outcome closes the trace: bytes still pending are recorded first as
// the incomplete frame they are, then the command's result; a success has
// no error member, and the duration is rounded to the microsecond.
TEST_F(FrameTraceTest, EndsWithTheOutcome) {
  const Bytes answer = envelopeFrame(68, 1, "");
  {
    auto trace = FrameTrace::open(path_, TraceLink{});
    ASSERT_TRUE(trace);
    (*trace)->written(envelopeFrame(67, 1, ""));
    (*trace)->read(std::span(answer).first(3));
    (*trace)->finished("status", "awaiting PID 68: context deadline exceeded\nsecond line", 1,
                       std::chrono::nanoseconds(2'000'001'499));
    (*trace)->finished("status", "", 0, std::chrono::milliseconds(5));
  }
  const std::vector<pb::Struct> got = lines();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[2].fields().at("error").string_value(), "incomplete frame");
  const auto& failed = got[3].fields();
  EXPECT_EQ(failed.at("event").string_value(), "outcome");
  EXPECT_EQ(failed.at("command").string_value(), "status");
  EXPECT_EQ(failed.at("result").string_value(), "failure");
  EXPECT_EQ(failed.at("error").string_value(), "awaiting PID 68: context deadline exceeded\nsecond line");
  EXPECT_EQ(failed.at("exit_status").number_value(), 1);
  EXPECT_EQ(failed.at("duration").string_value(), "2.000001s");
  const auto& passed = got[4].fields();
  EXPECT_EQ(passed.at("result").string_value(), "success");
  EXPECT_FALSE(passed.contains("error"));
  EXPECT_EQ(passed.at("exit_status").number_value(), 0);
  EXPECT_EQ(passed.at("duration").string_value(), "5ms");
}

// An answer to a request whose wait had ended is marked stale and names the
// request it answers; the answer to the request last sent is not.
TEST_F(FrameTraceTest, MarksLateAnswersStale) {
  {
    auto trace = FrameTrace::open(path_, TraceLink{});
    ASSERT_TRUE(trace);
    (*trace)->written(envelopeFrame(67, 1, ""));
    (*trace)->answerMissed(base::ErrDeadlineExceeded, std::nullopt);
    (*trace)->written(envelopeFrame(25, 2, ""));
    (*trace)->read(envelopeFrame(68, 1, ""));
    (*trace)->read(envelopeFrame(26, 2, ""));
    (*trace)->read(envelopeFrame(26, 9, ""));  // answers nothing sent
  }
  const std::vector<pb::Struct> got = lines();
  ASSERT_EQ(got.size(), 7u);
  const auto& sentFirst = got[1].fields();
  const auto& stale = got[4].fields();
  EXPECT_EQ(stale.at("reqid").number_value(), 1);
  EXPECT_TRUE(stale.at("stale").bool_value());
  EXPECT_EQ(stale.at("answers").struct_value().fields().at("reqid").number_value(), 1);
  EXPECT_EQ(stale.at("answers").struct_value().fields().at("sent").string_value(),
            sentFirst.at("time").string_value());
  EXPECT_FALSE(got[5].fields().contains("stale")) << "the answer to the request last sent";
  EXPECT_FALSE(got[6].fields().contains("stale")) << "an answer to nothing sent is not called late";
}

TEST_F(FrameTraceTest, AFailedWriteIsKeptForTheCaller) {
  auto trace = FrameTrace::open("/dev/full", TraceLink{});
  ASSERT_TRUE(trace) << trace.error().text();
  const base::Error err = (*trace)->writeError();
  ASSERT_TRUE(err) << "the run record could not be written";
  EXPECT_TRUE(err.text().starts_with("write trace: ")) << err.text();
  (*trace)->written(envelopeFrame(67, 1, ""));  // goes on without stopping
  EXPECT_EQ((*trace)->writeError().text(), err.text()) << "the first failure stays";

  auto fine = FrameTrace::open(path_, TraceLink{});
  ASSERT_TRUE(fine);
  (*fine)->written(envelopeFrame(67, 1, ""));
  EXPECT_FALSE((*fine)->writeError());
}

}  // namespace
}  // namespace re300
