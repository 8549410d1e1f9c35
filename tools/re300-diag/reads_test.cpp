// The reads of a run on a fake clock: which failures are tried again, the
// pauses between the attempts, the read's time limit over them, and when the
// card is taken as unreachable.
#include "tools/re300-diag/reads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/re300/reach.h"
#include "internal/re300/transport.h"
#include "testing/fake_time.h"
#include "testing/temp_dir.h"

namespace re300diag {
namespace {

using namespace std::chrono_literals;

// A card whose reads are scripted by the test: its port is never opened.
class ReadsTest : public ::testing::Test {
 protected:
  Card openWith(base::Duration timeout) {
    Options o;
    o.link.port = (dir_.path() / "no-such-tty").string();
    o.link.timeout = timeout;
    auto card = openCard(o);
    if (!card) throw std::runtime_error(card.error().text());
    return std::move(*card);
  }

  // An attempt that fails with err and notes when it was made, from the
  // start of the test on the fake clock.
  Reads::Attempt failingWith(base::Error err) {
    return [this, err](const base::Context&) {
      at_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(time_.now() - start_));
      return err;
    };
  }

  testsupport::TempDir dir_{"re300diag_reads."};
  testsupport::FakeTime time_;
  base::Clock::time_point start_ = time_.now();
  std::vector<std::chrono::milliseconds> at_;
};

// What a read that the card never answered within its time returns.
base::Error silent() { return base::wrap(base::ErrDeadlineExceeded, "awaiting PID 2"); }

TEST_F(ReadsTest, WhatIsTriedAgainAndWhen) {
  const struct {
    const char* name;
    base::Duration timeout;
    base::Error err;
    std::vector<std::chrono::milliseconds> wantAt;
  } rows[] = {
      // 50 ms, doubling, at most maxAttempts times.
      {"never sent", 2s, re300::notWritten(base::newError("open serial port: no such file")),
       {0ms, 50ms, 150ms, 350ms, 750ms}},
      {"the link lost", 2s, re300::linkLost(base::newError("read: input/output error")),
       {0ms, 50ms, 150ms, 350ms, 750ms}},
      // No pause that would end past the read's time limit.
      {"within the time limit", 300ms, re300::notWritten(base::newError("port busy")), {0ms, 50ms, 150ms}},
      {"silence on a live link", 2s, silent(), {0ms}},
      {"an answer that did not decode", 2s, base::newError("unmarshal PID 2 payload: bad"), {0ms}},
      {"a write that timed out", 2s, base::newError("write PID 1: write timed out"), {0ms}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    at_.clear();
    start_ = time_.now();
    Card card = openWith(r.timeout);
    Reads reads(card, 1, false, base::Context::background(), time_);
    EXPECT_TRUE(reads.read("GetTemperatureRequest", 1, failingWith(r.err)));
    EXPECT_EQ(at_, r.wantAt);
  }
}

// Reads that fail on the link, unreachableAfter in a row, stop the run; one
// that the card answered in between starts the count again.
TEST_F(ReadsTest, TheCardIsUnreachableAfterReadsInARowFailOnTheLink) {
  Card card = openWith(2s);
  Reads reads(card, 6, false, base::Context::background(), time_);
  const auto answered = [](const base::Context&) { return base::Error(); };
  const auto garbled = failingWith(base::newError("unmarshal PID 2 payload: bad"));
  EXPECT_TRUE(reads.read("a", 1, failingWith(silent())));
  EXPECT_TRUE(reads.read("b", 1, failingWith(silent())));
  EXPECT_FALSE(reads.read("c", 1, answered));
  EXPECT_TRUE(reads.read("d", 1, failingWith(silent())));
  EXPECT_TRUE(reads.read("e", 1, garbled));
  EXPECT_FALSE(reads.stopped()) << "an answer, even a garbled one, is no failure on the link";
  for (const char* label : {"f", "g", "h"}) EXPECT_TRUE(reads.read(label, 1, failingWith(silent())));
  EXPECT_TRUE(reads.stopped());
  int calls = 0;
  EXPECT_EQ(reads.read("i", 1, [&](const base::Context&) { return ++calls, base::Error(); }), ErrNotRead);
  EXPECT_EQ(calls, 0) << "nothing sent once the card is unreachable";
  EXPECT_EQ(reads.tally().notRead, 1);
}

}  // namespace
}  // namespace re300diag
