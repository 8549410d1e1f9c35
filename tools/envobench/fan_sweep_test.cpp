/*
 * Tests the fan sweep against a scripted card: first the formatting of a single row, then whole
 * sweeps with their command order, table, settle time, failures and hand-back. A sweep test
 * installs its own fan or status script on the card, calls runSweep, and compares the card's call
 * trace and the output, with elapsed times masked. runSweep wraps those scripts through
 * followSteps, so they must be in place before it is called. The drive that followSteps keeps
 * links the two sides: accepted fan commands change it, and unscripted status reads report it.
 */
#include "tools/envobench/fan_sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testing/scripted_client.h"
#include "testing/sweep_table.h"

namespace envobench {
namespace {

using namespace std::chrono_literals;
using testsupport::withoutElapsed;
using ::testing::ElementsAre;
using testsupport::ScriptedClient;

const std::string header = "requested_percent,elapsed_seconds,rpm_in,rpm_out,pwm_in,pwm_out\n";
// One shared value, returned by the scripts and also passed to errorIs, which shows that the cause
// can still be found under the text wrapped around it.
const base::Error rejected = base::newError("RE300 rejected fan debug-speed command");

// Both speeds start out valid; a test that wants an empty rpm field clears Valid on the result.
re300::Status twoFans(float rpmIn, float rpmOut, float pwm) {
  re300::Status s;
  s.FanSpeed = {{rpmIn, true}, {rpmOut, true}};
  s.FanPWM = {pwm, pwm};
  return s;
}

// The 1 ms settle keeps whole sweeps quick; tests about waiting overwrite it.
FanSweepOptions sweep(std::int64_t start, std::int64_t end, std::int64_t step) {
  FanSweepOptions o;
  o.start = start;
  o.end = end;
  o.step = step;
  o.settle = 1ms;
  o.confirm = true;
  return o;
}

// The restore: channel 0 at 0 %, the last fan command (only the status reads
// of its check follow), sent with a context that no cancellation of the
// sweep reaches and that has no deadline of the sweep's.
void expectOneRestoreLast(const ScriptedClient& card) {
  int restores = 0;
  for (const auto& c : card.calls) restores += (c.op == "fan" && c.a == 0 && c.b == 0) ? 1 : 0;
  EXPECT_EQ(restores, 1) << ::testing::PrintToString(card.trace());
  // Searches from the back because status reads of the hand-back check may follow the restore, so
  // the last call need not be a fan command.
  auto lastFan = std::find_if(card.calls.rbegin(), card.calls.rend(), [](const auto& c) { return c.op == "fan"; });
  // Stops here when no fan command was sent, since the dereference below would then read past the
  // end.
  ASSERT_NE(lastFan, card.calls.rend());
  const auto& last = *lastFan;
  EXPECT_EQ(last.op, "fan");
  EXPECT_EQ(last.a, 0);
  EXPECT_EQ(last.b, 0);
  EXPECT_FALSE(last.ctxDone);
  EXPECT_FALSE(last.ctxHasDeadline);
}

// The automatic drive of the scripted card's fans.
constexpr float automaticDrive = 20;

// A status that shows both fans driven at pwm, their speeds not reported.
re300::Status drivenAt(float pwm) {
  // FanSpeed stays empty, which is what leaves the two rpm fields blank in the rows built by
  // row().
  re300::Status s;
  s.FanPWM = {pwm, pwm};
  return s;
}

// The card carries out every fan command it accepts: unless the test
// scripts the status, it shows both fans driven at the last percentage
// taken, and at the automatic drive once handed back.
void followSteps(ScriptedClient& card) {
  // Held by shared pointer because both lambdas use the same drive after this function has
  // returned.
  auto drive = std::make_shared<float>(automaticDrive);
  // The capture copies the test's script before the assignment replaces it, so the script still
  // decides the result and sees the same call index. A script assigned after this point would
  // replace the tracking as well.
  card.onFan = [drive, scripted = card.onFan](int n, std::int32_t channel, std::int32_t percent) {
    base::Error err = scripted ? scripted(n, channel, percent) : base::Error();
    // A refused command leaves the drive as it was: from 20, an accepted 10 gives 10, a refused 20
    // keeps 10, and an accepted 0 goes back to 20.
    if (!err) *drive = percent == 0 ? automaticDrive : static_cast<float>(percent);
    return err;
  };
  if (!card.onStatus) card.onStatus = [drive](int) -> base::Result<re300::Status> { return drivenAt(*drive); };
}

// The sweep as the dispatcher runs it, over a card that follows its steps
// from the automatic drive: inside an actuator session whose exit guard
// makes the hand-back on the way out, the held signals let go after.
base::Error runSweep(const base::Context& ctx, ScriptedClient& card, const FanSweepOptions& o, std::ostream& out) {
  followSteps(card);
  std::ostringstream notices;
  base::Error err;
  {
    // The inner block destroys the session before the held signals are released below.
    ActuatorSession session(sweepHandBack(card), nullptr, notices);
    // The drive given as the one before the sweep is the same constant followSteps returns to
    // after a 0 % command, so the status read after the restore agrees with it.
    err = sweepFans(ctx, card, card, o, FanBefore{automaticDrive}, out, session);
    // The sweep's own error goes first in the join, so a failed hand-back shows up as the second
    // line of the text.
    if (base::Error guard = session.finish(err)) err = base::join(err, guard);
  }
  base::releaseHeldSignals();
  return err;
}

// A row of a step the card carried out, its speeds not reported.
std::string row(int percent) { return fmt::format("{},E,,,{}.0000,{}.0000\n", percent, percent, percent); }

TEST(SweepRow, FieldsAndEmptyFields) {
  struct Case {
    std::string name;
    re300::Status status;
    std::vector<std::string> want;
  };
  re300::Status secondInvalid = twoFans(1480, 1500, 25);
  secondInvalid.FanSpeed[1].Valid = false;
  // With a single entry in each list, the second fan's fields must come out empty rather than be
  // read from a missing element.
  re300::Status oneFan;
  oneFan.FanSpeed = {{899.5f, true}};
  // The nearest float is about 30.0000496, just under the halfway point, so four decimals give
  // 30.0000 and not 30.0001.
  oneFan.FanPWM = {30.00005f};
  // The 0 rpm reading is marked not valid, so its field must be empty and not "0"; 2999.5 in the
  // other field rounds to 3000.
  re300::Status firstInvalid = twoFans(0, 2999.5f, 100);
  firstInvalid.FanSpeed[0].Valid = false;
  const std::vector<Case> cases = {
      {"both fans", twoFans(1480, 1500.4f, 25), {"25", "12.043", "1480", "1500", "25.0000", "25.0000"}},
      {"second speed not valid", secondInvalid, {"25", "12.043", "1480", "", "25.0000", "25.0000"}},
      {"first speed not valid", firstInvalid, {"25", "12.043", "", "3000", "100.0000", "100.0000"}},
      {"one fan", oneFan, {"25", "12.043", "900", "", "30.0000", ""}},
      {"no fans", re300::Status{}, {"25", "12.043", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sweepRow(25, 12.0434, c.status), c.want) << c.name;
  }
}

TEST(SweepRow, ElapsedSecondsInThreeDecimalForm) {
  EXPECT_EQ(sweepRow(5, 0, {})[1], "0.000");
  EXPECT_EQ(sweepRow(5, 4.0126, {})[1], "4.013");
  EXPECT_EQ(sweepRow(5, 81.5, {})[1], "81.500");
}

TEST(SweepFans, StepsFromStartWhileNotAboveEnd) {
  struct Case {
    std::int64_t start, end, step;
    std::vector<std::int32_t> percents;
  };
  // The end is included only when a step lands on it: 5 by 10 stops at 95 because 105 is above
  // 100, while 1 by 99 reaches exactly 100. A step larger than the range, 5 by 100, still measures
  // the start.
  const std::vector<Case> cases = {
      {5, 100, 10, {5, 15, 25, 35, 45, 55, 65, 75, 85, 95}},
      {50, 50, 5, {50}},
      {5, 100, 100, {5}},
      {1, 100, 99, {1, 100}},
      {10, 30, 10, {10, 20, 30}},
      {100, 100, 1, {100}},
  };
  for (const auto& c : cases) {
    ScriptedClient card;
    std::ostringstream out;
    base::Error err = runSweep(base::Context::background(), card, sweep(c.start, c.end, c.step), out);
    EXPECT_FALSE(err) << err.text();

    std::vector<std::string> wantTrace;
    std::string wantTable = header;
    for (std::int32_t p : c.percents) {
      wantTrace.push_back(fmt::format("fan 0:{}", p));
      wantTrace.push_back("status");
      wantTable += row(p);
    }
    // The restore and the status read that shows the fans off the last step.
    wantTrace.push_back("fan 0:0");
    // This read is expected because no case ends at 20 %, the automatic drive; a sweep ending
    // there has no such check.
    wantTrace.push_back("status");
    EXPECT_EQ(card.trace(), wantTrace) << c.start << ".." << c.end << " by " << c.step;
    EXPECT_EQ(withoutElapsed(out.str()), wantTable);
    expectOneRestoreLast(card);
  }
}

TEST(SweepFans, RowsCarryEachStepsStatus) {
  ScriptedClient card;
  // n counts status reads from zero: 0 and 1 belong to the 20 % and 40 % steps, 2 to the check
  // after the restore.
  card.onStatus = [](int n) -> base::Result<re300::Status> {
    if (n == 0) return twoFans(600, 540, 20);
    if (n == 2) return twoFans(600, 540, automaticDrive);  // handed back
    re300::Status s = twoFans(1200, 1080, 40);
    s.FanSpeed[1].Valid = false;
    return s;
  };
  std::ostringstream out;
  EXPECT_FALSE(runSweep(base::Context::background(), card, sweep(20, 40, 20), out));
  EXPECT_EQ(withoutElapsed(out.str()), header +
                                           "20,E,600,540,20.0000,20.0000\n"
                                           "40,E,1200,,40.0000,40.0000\n");
}

// Every way out after the sweep started: the error text, the calls made and
// the rows left on the output. Each sends exactly one restore, as its last
// call, with a context of its own.
TEST(SweepFans, FailuresEndTheSweepWithOneRestore) {
  struct Case {
    std::string name;
    // Installs the card's scripts; the signal cases call the cancel function from inside a card
    // call, which fixes the exact moment of the interruption.
    std::function<void(ScriptedClient&, base::CancelFunc)> script;
    std::string wantErr;
    std::vector<std::string> wantTrace;
    std::string wantTable;
    base::Error wantIs;
  };
  const std::vector<Case> cases = {
      {"step command rejected",
       [](ScriptedClient& card, base::CancelFunc) {
         // Fan commands are counted from zero, so n == 1 is the 20 % step. The refused step is not
         // measured, and the restore, n == 2, is accepted.
         card.onFan = [](int n, std::int32_t, std::int32_t) { return n == 1 ? rejected : base::Error(); };
       },
       "set global fan speed 20%: RE300 rejected fan debug-speed command",
       {"fan 0:10", "status", "fan 0:20", "fan 0:0"},
       header + row(10),
       rejected},
      {"status read times out",
       [](ScriptedClient& card, base::CancelFunc) {
         card.onStatus = [](int n) -> base::Result<re300::Status> {
           if (n == 1) return std::unexpected(base::ErrDeadlineExceeded);
           return drivenAt(10);
         };
       },
       "read status at 20%: context deadline exceeded",
       {"fan 0:10", "status", "fan 0:20", "status", "fan 0:0"},
       header + row(10),
       base::ErrDeadlineExceeded},
      {"final restore rejected",
       [](ScriptedClient& card, base::CancelFunc) {
         // Here the sweep runs to its end and the refused restore is the only error; it is not
         // sent a second time.
         card.onFan = [](int, std::int32_t, std::int32_t percent) { return percent == 0 ? rejected : base::Error(); };
       },
       "return fans to automatic control: RE300 rejected fan debug-speed command",
       {"fan 0:10", "status", "fan 0:20", "status", "fan 0:30", "status", "fan 0:0"},
       header + row(10) + row(20) + row(30),
       rejected},
      {"signal during a settle wait",
       [](ScriptedClient& card, base::CancelFunc cancel) {
         card.onFan = [cancel](int n, std::int32_t, std::int32_t) {
           // The command itself succeeds, so the sweep meets the cancellation in the wait that
           // follows: no status read and no row for 20 %.
           if (n == 1) cancel();
           return base::Error();
         };
       },
       "context canceled",
       {"fan 0:10", "status", "fan 0:20", "fan 0:0"},
       header + row(10),
       base::ErrCanceled},
      {"signal during a settle wait, restore rejected",
       [](ScriptedClient& card, base::CancelFunc cancel) {
         card.onFan = [cancel](int n, std::int32_t, std::int32_t percent) {
           if (n == 1) cancel();
           // Two failures in one run: the cancellation stays the main error and the refused
           // restore is added on a second line, worded differently from a refusal at the end of a
           // full sweep.
           return percent == 0 ? rejected : base::Error();
         };
       },
       "context canceled\nrestore automatic fan control: RE300 rejected fan debug-speed command",
       {"fan 0:10", "status", "fan 0:20", "fan 0:0"},
       header + row(10),
       base::ErrCanceled},
      {"signal during the first settle wait, which is long",
       [](ScriptedClient& card, base::CancelFunc cancel) {
         card.onFan = [cancel](int n, std::int32_t, std::int32_t) {
           if (n == 0) cancel();
           return base::Error();
         };
       },
       "context canceled",
       {"fan 0:10", "fan 0:0"},
       header,
       base::ErrCanceled},
      {"signal during the status exchange",
       [](ScriptedClient& card, base::CancelFunc cancel) {
         card.onStatus = [cancel](int n) -> base::Result<re300::Status> {
           if (n == 0) return drivenAt(10);
           cancel();
           return std::unexpected(base::ErrCanceled);
         };
       },
       "read status at 20%: context canceled",
       {"fan 0:10", "status", "fan 0:20", "status", "fan 0:0"},
       header + row(10),
       base::ErrCanceled},
      {"signal during the step command",
       [](ScriptedClient& card, base::CancelFunc cancel) {
         card.onFan = [cancel](int n, std::int32_t, std::int32_t percent) {
           // Lets through the 10 % and 20 % steps and the restore, so only the 30 % command is cut
           // off.
           if (n != 2 || percent == 0) return base::Error();
           cancel();
           return base::ErrCanceled;
         };
       },
       "set global fan speed 30%: context canceled",
       {"fan 0:10", "status", "fan 0:20", "status", "fan 0:30", "fan 0:0"},
       header + row(10) + row(20),
       base::ErrCanceled},
  };
  for (const auto& c : cases) {
    auto [ctx, cancel] = base::withCancel(base::Context::background());
    ScriptedClient card;
    c.script(card, cancel);
    FanSweepOptions o = sweep(10, 30, 10);
    // Long enough that a settle wait that ignored the signal would show.
    if (c.name.ends_with("which is long")) o.settle = 1min;
    std::ostringstream out;
    const auto began = std::chrono::steady_clock::now();
    base::Error err = runSweep(ctx, card, o, out);
    // The bound lies well below the one-minute settle, so a wait that sat out its full time would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << c.name;
    EXPECT_EQ(err.text(), c.wantErr) << c.name;
    // Checked besides the text because the cause must remain findable through wrapping and through
    // a join of two errors.
    EXPECT_TRUE(base::errorIs(err, c.wantIs)) << c.name;
    EXPECT_EQ(card.trace(), c.wantTrace) << c.name;
    EXPECT_EQ(withoutElapsed(out.str()), c.wantTable) << c.name;
    expectOneRestoreLast(card);
    for (const auto& call : card.calls) {
      // Covers the step commands; the restore's context is checked in expectOneRestoreLast.
      if (call.op == "fan" && call.b != 0) {
        EXPECT_FALSE(call.ctxHasDeadline) << c.name;
      }
    }
  }
}

// A stream buffer that accepts `room` bytes and then fails every write.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::size_t room) : room_(room) {}
  std::string written;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // A write is taken whole or not at all: with 5 bytes of room, 6 are refused and the room stays
    // 5. Testing first also keeps the unsigned subtraction from wrapping.
    if (static_cast<std::size_t>(n) > room_) return 0;
    room_ -= static_cast<std::size_t>(n);
    written.append(s, static_cast<std::size_t>(n));
    return n;
  }
  // No put area is ever set, so single characters arrive here; passing them to xsputn counts them
  // against the same room.
  int_type overflow(int_type c) override {
    // An end-of-file argument carries no character to store, and not_eof reports success for it.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::size_t room_;
};

TEST(SweepFans, OutputFailureEndsTheSweepWithOneRestore) {
  struct Case {
    std::string name;
    std::size_t room;
    std::vector<std::string> wantTrace;
  };
  // Each room ends exactly where the failing write begins. The masked-out time still counts in
  // bytes: "0.000" has the width of any elapsed time under 10 s, so the third case holds the
  // header and one row. Even when the header fails and no step was sent, one restore is expected.
  const std::vector<Case> cases = {
      {"header cannot be written", 0, {"fan 0:0"}},
      {"first row cannot be written", header.size(), {"fan 0:10", "status", "fan 0:0"}},
      {"second row cannot be written", header.size() + std::string("10,0.000,,,10.0000,10.0000\n").size(),
       {"fan 0:10", "status", "fan 0:20", "status", "fan 0:0"}},
  };
  for (const auto& c : cases) {
    ScriptedClient card;
    FailingBuffer buf(c.room);
    std::ostream out(&buf);
    FanSweepOptions o = sweep(10, 30, 10);
    base::Error err = runSweep(base::Context::background(), card, o, out);
    EXPECT_THAT(err.text(), ::testing::StartsWith("write output")) << c.name;
    EXPECT_EQ(card.trace(), c.wantTrace) << c.name;
    expectOneRestoreLast(card);
  }
}

TEST(SweepFans, RowsReachTheOutputOneByOne) {
  ScriptedClient card;
  std::ostringstream out;
  std::vector<std::string> seenAtStep;
  card.onFan = [&](int, std::int32_t, std::int32_t) {
    // Runs as each fan command arrives, so it captures what was already on the output before that
    // command.
    seenAtStep.push_back(out.str());
    return base::Error();
  };
  EXPECT_FALSE(runSweep(base::Context::background(), card, sweep(10, 30, 10), out));
  ASSERT_EQ(seenAtStep.size(), 4u);  // three steps and the restore
  EXPECT_EQ(seenAtStep[0], header);
  EXPECT_EQ(withoutElapsed(seenAtStep[1]), header + row(10));
  EXPECT_EQ(withoutElapsed(seenAtStep[2]), header + row(10) + row(20));
  // The last row is on the output before the fans are restored.
  EXPECT_EQ(withoutElapsed(seenAtStep[3]), header + row(10) + row(20) + row(30));
}

TEST(SweepFans, SettlesBeforeEachMeasurement) {
  ScriptedClient card;
  std::vector<std::chrono::steady_clock::time_point> sent, measured;
  card.onFan = [&](int, std::int32_t, std::int32_t) {
    sent.push_back(std::chrono::steady_clock::now());
    return base::Error();
  };
  card.onStatus = [&](int) -> base::Result<re300::Status> {
    measured.push_back(std::chrono::steady_clock::now());
    // The size has just grown, so the first read answers 10 and the second 20, matching the step
    // being measured.
    return drivenAt(static_cast<float>(10 * measured.size()));
  };
  FanSweepOptions o = sweep(10, 20, 10);
  o.settle = 50ms;
  std::ostringstream out;
  EXPECT_FALSE(runSweep(base::Context::background(), card, o, out));
  // The two steps; the last, 20 %, is the automatic drive, so no check follows the restore.
  ASSERT_EQ(measured.size(), 2u);
  // Send and read times pair up by index because each step makes one of each; the restore adds a
  // third send time that is not compared.
  EXPECT_GE(measured[0] - sent[0], 50ms);
  EXPECT_GE(measured[1] - sent[1], 50ms);
}

}  // namespace
}  // namespace envobench
