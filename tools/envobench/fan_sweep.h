// fan-sweep: steps the global fan percentage (debug speed of fan channel 0)
// through a range and prints a CSV table of both fans' speeds and drives.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/progress_line.h"
#include "internal/re300/client.h"
#include "internal/re300/types.h"
#include "tools/envobench/actuator_session.h"
#include "tools/envobench/command.h"
#include "tools/envobench/fan_check.h"

namespace envobench {

struct FanSweepOptions {
  std::string configPath;
  std::int64_t start = 5;  // percent
  std::int64_t end = 100;  // percent
  std::int64_t step = 5;   // percent
  base::Duration settle = std::chrono::seconds(4);
  bool confirm = false;
};

// The command line of fan-sweep, with its values checked in this order: no
// positional arguments, -confirm, 1 <= -start <= -end <= 100, -step 1..100,
// -settle 500ms..1m.
base::Result<FanSweepOptions> parseFanSweepFlags(const std::vector<std::string>& args);

// The sweep's one hand-back: the global fan percentage (channel 0) back to
// automatic control with a context no signal can cancel, one attempt;
// "return fans to automatic control: ..." when it fails ("restore automatic
// fan control: ..." after a settle cut short by a stop signal).
HandBack sweepHandBack(re300::BenchController& bench);
// Reads the drive of fan 1 (fan channel 0) before the sweep first: "read
// initial status: ...", and "controller reports only 0 fan drives" with
// nothing sent when the card reports no fan.
base::Result<HandBack> prepareFanSweep(CommandRun& run, const FanSweepOptions& o, FanBefore& before);

// The sweep over the opened card inside the dispatcher's actuator session,
// whose stop context the first stop signal cancels.
base::Error runFanSweep(CommandRun& run, const FanSweepOptions& o, const FanBefore& before);

// The header of the sweep's table.
inline constexpr std::string_view sweepHeader[] = {"requested_percent", "elapsed_seconds", "rpm_in",
                                                   "rpm_out",           "pwm_in",          "pwm_out"};

// One row of the table: the percentage, the seconds since the sweep started
// in three-decimal form, both fans' speeds in whole form (empty when missing
// or not valid) and both drives in four-decimal form (empty when missing).
std::vector<std::string> sweepRow(std::int64_t percent, double elapsedSeconds, const re300::Status& s);

// The sweep over an opened controller, with options already checked, inside
// session (armed with sweepHandBack: the one restore, the sweep's own after
// the last row, the exit guard's on every other way out). ctx is the
// sweep's cancellable context (the session's stop context in the command);
// before, the drive of fan 1 before the sweep. When the first step's command
// never reached the line, no hand-back is owed; when the card refused it,
// the fans are not said to be under manual control. A step whose status
// does not show its percentage as fan 1's drive ends the sweep without its
// row ("set global fan speed P%: not carried out: ..."). After the last
// row's restore the status is read until fan 1 is off the last percentage
// (up to 2 s, fan_check.h), unless before was that percentage; when it
// stays there, "return fans to automatic control: not carried out: ..." and
// the fans may still be under manual control. The table goes to output
// through a 4096-byte buffer that is flushed after the header, after every
// row and once more before the restore on the way out. progress, when given,
// shows each step while it runs (sweep_progress.h) and is erased before the
// sweep returns.
base::Error sweepFans(const base::Context& ctx, re300::Client& client, re300::BenchController& bench,
                      const FanSweepOptions& o, const FanBefore& before, std::ostream& output,
                      ActuatorSession& session, base::ProgressLine* progress = nullptr);

}  // namespace envobench
