#include "tools/envobench/fan_sweep.h"

#include <signal.h>

#include <fmt/format.h>

#include "internal/base/csv.h"
#include "internal/base/flags.h"
#include "internal/base/number_form.h"
#include "internal/base/signals.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/controller.h"
#include "tools/envobench/format.h"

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

// Hands the fans back to automatic control at most once per sweep: the first
// call sends channel 0 at 0 % with a context no signal can cancel, every
// later call does nothing. A failed attempt is not repeated.
class RestoreOnce {
 public:
  explicit RestoreOnce(re300::BenchController& bench) : bench_(bench) {}

  base::Error operator()() {
    if (restored_) return base::Error();
    restored_ = true;
    return bench_.SetFanDebugSpeed(base::Context::background(), 0, 0);
  }

 private:
  re300::BenchController& bench_;
  bool restored_ = false;
};

// The steps of the sweep, from the header to the last row; the caller
// flushes and restores on the way out.
base::Error sweepSteps(const base::Context& ctx, re300::Client& client, re300::BenchController& bench,
                       const FanSweepOptions& o, base::CsvWriter& csv, RestoreOnce& restore) {
  if (base::Error err = csv.write(std::span<const std::string_view>(sweepHeader))) return err;
  if (base::Error err = csv.flush()) return err;
  const auto started = base::Clock::now();

  for (std::int64_t p = o.start; p <= o.end; p += o.step) {
    const auto percent = static_cast<std::int32_t>(p);
    if (base::Error err = bench.SetFanDebugSpeed(ctx, 0, percent)) {
      return base::wrap(err, fmt::format("set global fan speed {}%", p));
    }
    if (base::Error cancelled = ctx.sleepFor(o.settle)) {
      base::Error restoreErr = restore();
      if (!restoreErr) return cancelled;
      return base::join(cancelled, base::wrap(restoreErr, "restore automatic fan control"));
    }
    auto status = client.Status(ctx);
    if (!status) return base::wrap(status.error(), fmt::format("read status at {}%", p));
    const std::chrono::duration<double> elapsed = base::Clock::now() - started;
    if (base::Error err = csv.write(sweepRow(p, elapsed.count(), *status))) return err;
    if (base::Error err = csv.flush()) return err;
  }

  if (base::Error err = restore()) return base::wrap(err, "return fans to automatic control");
  return base::Error();
}

// Ignores SIGPIPE while it lives, so that a reader of the table that goes
// away makes the next write fail (and the fans are restored) instead of
// ending the process with the fans still under debug control.
class PipeSignalIgnored {
 public:
  PipeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ = ::sigaction(SIGPIPE, &ignore, &previous_) == 0;
  }
  ~PipeSignalIgnored() {
    if (saved_) ::sigaction(SIGPIPE, &previous_, nullptr);
  }
  PipeSignalIgnored(const PipeSignalIgnored&) = delete;
  PipeSignalIgnored& operator=(const PipeSignalIgnored&) = delete;

 private:
  struct sigaction previous_ {};
  bool saved_ = false;
};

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

base::Error sweepFans(const base::Context& ctx, re300::Client& client, re300::BenchController& bench,
                      const FanSweepOptions& o, std::ostream& output) {
  RestoreOnce restore(bench);
  base::Error err;
  {
    base::CsvWriter csv(output);
    err = sweepSteps(ctx, client, bench, o, csv, restore);
    // Whatever was written reaches the output before the fans are restored.
    (void)csv.flush();
  }
  (void)restore();
  return err;
}

base::Error runFanSweep(const std::vector<std::string>& args, std::ostream& output) {
  auto opts = parseFanSweepFlags(args);
  if (!opts) return opts.error();
  auto opened = openController(opts->configPath);
  if (!opened) return opened.error();
  std::shared_ptr<re300::Client> client = opened->client;

  base::Error err;
  {
    auto interception = base::SignalInterception::start(base::Context::background());
    if (!interception) {
      err = base::newError("intercept SIGINT and SIGTERM: cannot create the signal pipe");
    } else {
      PipeSignalIgnored pipeIgnored;
      err = sweepFans(interception->context(), *client, *opened->bench, *opts, output);
      interception->stop();
    }
  }
  (void)client->Close();
  return err;
}

}  // namespace envobench
