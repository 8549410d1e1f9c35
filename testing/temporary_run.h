// One run of a temporary actuator command (relay-temporary, fan-temporary)
// against the simulated card, and the checks both commands' end-to-end tests
// share: the output, the exit, the signal and what the card received.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>

#include "testing/sim_fixture.h"

namespace testsupport {

// A request the card logs, on which the test sends its signal.
struct OnRequest {
  int cmd{};
  std::map<std::string, std::string> fields{};
};

// Runs command with c.args (after -config) against card, sending c.signal once
// the output shows c.signalOnOutput or the card has logged c.signalOnRequest,
// then stops the card and checks c.out, c.err (a regular expression when
// c.errIsPattern), c.exitStatus (-1: ended by c.termSignal) and c.trace. The
// card's final state is the caller's to check, after HasFatalFailure().
template <class Case>
void runTemporaryCommand(SimCard& card, const std::string& command, const Case& c) {
  ProcessOptions opts;
  opts.signal = c.signal;
  opts.signalWhenOutput = c.signalOnOutput;
  if (c.signalOnRequest) opts.signalWhen = card.whenRequested(c.signalOnRequest->cmd, c.signalOnRequest->fields);
  ProcessResult r = card.run(command, c.args, opts);
  ASSERT_EQ(r.failure, "");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.signalSent, c.signal != 0);
  EXPECT_EQ(r.out, c.out);
  if (c.errIsPattern) {
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.err))) << r.err;
  } else {
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(r.exitStatus, c.exitStatus);
  EXPECT_EQ(r.termSignal, c.termSignal);
  ASSERT_EQ(card.stop(), "");
  EXPECT_EQ(card.trace(), c.trace);
}

}  // namespace testsupport
