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

#include "internal/re300/testing/frames.h"

namespace re300 {
namespace {

namespace fs = std::filesystem;
namespace pb = google::protobuf;
using testing::Bytes;

class FrameTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fs::path("frame_trace_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "trace.jsonl").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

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

  fs::path dir_;
  std::string path_;
};

Bytes envelopeFrame(std::int32_t cmd, std::int32_t reqid, std::string payload) {
  testing::Wrapper env;
  env.set_cmd(cmd);
  env.set_reqid(reqid);
  env.set_payload(std::move(payload));
  return testing::frameOf(env);
}

TEST_F(FrameTraceTest, RecordsEachFrameWithItsEnvelope) {
  const Bytes request = envelopeFrame(67, 1, "");
  const Bytes answer = envelopeFrame(68, 1, std::string("\x50\x00", 2));
  Bytes broken = envelopeFrame(68, 2, "x");
  broken.back() ^= 0xff;  // the checksum
  {
    auto trace = FrameTrace::open(path_, [](std::int32_t cmd, std::string_view) {
      return cmd == 68 ? std::string("\"message\":\"GetControlCardStatusResponse\"") : std::string();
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
  const std::vector<pb::Struct> got = lines();
  // The broken frame: its refused header, then the rest of its bytes as noise.
  ASSERT_EQ(got.size(), 5u);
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
  EXPECT_EQ(got[3].fields().at("hex").string_value(), "d503");
  EXPECT_EQ(got[4].fields().at("error").string_value(), "not a frame");
  EXPECT_EQ((got[3].fields().at("hex").string_value() + got[4].fields().at("hex").string_value()).size(),
            broken.size() * 2)
      << "every byte recorded once";
}

TEST_F(FrameTraceTest, AppendsAndReportsAFileItCannotOpen) {
  for (int run = 0; run < 2; ++run) {
    auto trace = FrameTrace::open(path_);
    ASSERT_TRUE(trace);
    (*trace)->written(envelopeFrame(1, run + 1, ""));
  }
  EXPECT_EQ(lines().size(), 2u);
  auto bad = FrameTrace::open((dir_ / "missing" / "t.jsonl").string());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("open trace ")) << bad.error().text();
}

TEST(JsonText, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(jsonText("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\u000a\\u0001\"");
}

}  // namespace
}  // namespace re300
