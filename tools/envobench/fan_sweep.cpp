#include "tools/envobench/fan_sweep.h"

#include <unistd.h>

#include <fmt/format.h>

#include "internal/base/csv.h"
#include "internal/base/flags.h"
#include "internal/base/number_form.h"
#include "internal/re300/reach.h"
#include "tools/envobench/actuator_session.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/fan_check.h"
#include "tools/envobench/format.h"
#include "tools/envobench/sweep_progress.h"

namespace envobench {

namespace {

using namespace std::chrono_literals;

base::Error checkFanSweep(const FanSweepOptions& o) {
  if (!o.confirm) return base::newError("-confirm is required");
  if (o.start < 1 || o.start > 100 || o.end < o.start || o.end > 100) {
    return base::newError("-start and -end must satisfy 1 <= start <= end <= 100");
  }
  if (o.step < 1 || o.step > 100) return base::newError("-step must be between 1 and 100");
  if (o.settle < 500ms || o.settle > 1min) return base::newError("-settle must be between 500ms and 1m");
  return base::Error();
}

// The fan whose drive shows the global percentage: fan channel 0.
constexpr std::int64_t sweptFan = 1;

// The first step's command failed: when it never reached the line nothing
// is handed back; when the card refused it the fans are handed back all the
// same, but they were never taken.
void firstStepFailed(ActuatorSession& session, const base::Error& err) {
  const re300::Reach reach = re300::reachOf(err);
  if (reach == re300::Reach::notSent) session.forgo();
  if (reach == re300::Reach::refused) session.nothingTaken();
}

// The last percentage of the sweep: the largest of the progression that is
// not above -end.
std::int64_t lastStep(const FanSweepOptions& o) { return o.start + (o.end - o.start) / o.step * o.step; }

// After the last row: the one hand-back, and a check that the card took the
// fans off the last step's percentage, unless the drive before the sweep
// was that percentage too and nothing can be told.
base::Error handBackAndCheck(re300::Client& client, std::int64_t lastPercent, const FanBefore& before,
                             ActuatorSession& session) {
  if (base::Error err = session.handBack()) return base::wrap(err, "return fans to automatic control");
  if (driveShows(before.drive, lastPercent)) return base::Error();
  auto handedBack = awaitFanOff(client, sweptFan, lastPercent);
  if (!handedBack) return base::wrap(handedBack.error(), "read status after returning fans to automatic control");
  if (!handedBack->mismatch) return base::Error();
  session.doubt();
  return base::wrap(handedBack->mismatch, "return fans to automatic control: not carried out");
}

// The steps of the sweep, from the header to the last row; the caller
// flushes, and the exit guard hands the fans back on the way out.
base::Error sweepSteps(const base::Context& ctx, re300::Client& client, re300::BenchController& bench,
                       const FanSweepOptions& o, base::CsvWriter& csv, ActuatorSession& session,
                       SweepProgress& progress) {
  if (base::Error err = csv.write(std::span<const std::string_view>(sweepHeader))) return err;
  if (base::Error err = csv.flush()) return err;
  const auto started = base::Clock::now();

  for (std::int64_t p = o.start; p <= o.end; p += o.step) {
    const auto percent = static_cast<std::int32_t>(p);
    progress.starting((p - o.start) / o.step + 1, p);
    if (base::Error err = bench.SetFanDebugSpeed(ctx, 0, percent)) {
      if (p == o.start) firstStepFailed(session, err);
      return base::wrap(err, fmt::format("set global fan speed {}%", p));
    }
    // A cancelled settle ends the sweep; the exit guard restores at once.
    if (base::Error cancelled = ctx.sleepFor(o.settle)) return cancelled;
    auto status = client.Status(ctx);
    if (!status) return base::wrap(status.error(), fmt::format("read status at {}%", p));
    const std::chrono::duration<double> elapsed = base::Clock::now() - started;
    // A step the card acknowledged and did not carry out fails as a step
    // does: no row for it.
    if (base::Error err = checkFanAt(*status, sweptFan, p)) {
      return base::wrap(err, fmt::format("set global fan speed {}%: not carried out", p));
    }
    // The row may go to the same terminal.
    progress.erase();
    if (base::Error err = csv.write(sweepRow(p, elapsed.count(), *status))) return err;
    if (base::Error err = csv.flush()) return err;
  }
  return base::Error();
}

}  // namespace

base::Result<FanSweepOptions> parseFanSweepFlags(const std::vector<std::string>& args) {
  base::FlagSet fs("fan-sweep");
  auto common = addCommon(fs);
  FanSweepOptions o;
  fs.int64Var(&o.start, "start", "first global fan percentage");
  fs.int64Var(&o.end, "end", "last global fan percentage");
  fs.int64Var(&o.step, "step", "percentage increment");
  fs.durationVar(&o.settle, "settle", "wait before each RPM measurement");
  fs.boolVar(&o.confirm, "confirm", "confirm fan sweep");
  if (base::Error err = parseCommandLine(fs, args)) return std::unexpected(err);
  if (base::Error err = checkFanSweep(o)) return std::unexpected(err);
  o.configPath = common->configPath;
  return o;
}

std::vector<std::string> sweepRow(std::int64_t percent, double elapsedSeconds, const re300::Status& s) {
  return {
      fmt::format("{}", percent),
      base::threeDecimalForm(elapsedSeconds),
      readingAt(s.FanSpeed, 0),
      readingAt(s.FanSpeed, 1),
      floatAt(s.FanPWM, 0),
      floatAt(s.FanPWM, 1),
  };
}

HandBack sweepHandBack(re300::BenchController& bench) {
  return HandBack{
      .send = [&bench] { return bench.SetFanDebugSpeed(base::Context::background(), 0, 0); },
      .attempts = 1,
      .actuator = "the fans",
      // A settle cut short by a stop signal ends the sweep with the bare
      // cancellation: its restore is the step's own.
      .guardContext =
          [](const base::Error& commandErr) {
            return commandErr == base::ErrCanceled ? std::string("restore automatic fan control")
                                                   : std::string("return fans to automatic control");
          },
      .handedBackNotice = "the fans were handed back to automatic control",
      // The sweep drives fan channel 0, the global percentage.
      .owed = {handback::OwedHandBack{.kind = handback::ActuatorKind::fan, .channel = 0}},
  };
}

base::Error sweepFans(const base::Context& ctx, re300::Client& client, re300::BenchController& bench,
                      const FanSweepOptions& o, const FanBefore& before, std::ostream& output,
                      ActuatorSession& session, base::ProgressLine* progressLine) {
  base::CsvWriter csv(output);
  SweepProgress progress(progressLine, (o.end - o.start) / o.step + 1, o.settle);
  base::Error err = sweepSteps(ctx, client, bench, o, csv, session, progress);
  // Gone before the sweep says anything more on standard error.
  progress.erase();
  // Whatever was written reaches the output before the fans are restored;
  // a failing output was reported by the step that met it.
  base::ignoreError(csv.flush());
  if (err) return err;
  return handBackAndCheck(client, lastStep(o), before, session);
}

base::Result<HandBack> prepareFanSweep(CommandRun& run, const FanSweepOptions&, FanBefore& before) {
  auto read = readFanBefore(run.card.client(), sweptFan);
  if (!read) return std::unexpected(read.error());
  before = *read;
  return sweepHandBack(run.card.bench());
}

base::Error runFanSweep(CommandRun& run, const FanSweepOptions& o, const FanBefore& before) {
  ActuatorSession& session = *run.session;
  // Held first (the session), then intercepted: the first stop signal
  // cancels the sweep, later ones are absorbed when the session finishes,
  // after the hand-back.
  base::ProgressLine progress(STDERR_FILENO, base::isTerminal(STDERR_FILENO));
  return sweepFans(session.stopContext(), run.card.client(), run.card.bench(), o, before, run.output, session,
                   &progress);
}

}  // namespace envobench
