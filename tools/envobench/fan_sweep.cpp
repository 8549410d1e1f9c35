#include "tools/envobench/fan_sweep.h"

#include "internal/base/flags.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/controller.h"

namespace envobench {

namespace {

using namespace std::chrono_literals;

base::Error checkFanSweep(const fanSweepOptions& o) {
  if (!o.confirm) return base::newError("-confirm is required");
  if (o.start < 1 || o.start > 100 || o.end < o.start || o.end > 100) {
    return base::newError("-start and -end must satisfy 1 <= start <= end <= 100");
  }
  if (o.step < 1 || o.step > 100) return base::newError("-step must be between 1 and 100");
  if (o.settle < 500ms || o.settle > 1min) return base::newError("-settle must be between 500ms and 1m");
  return base::Error();
}

}  // namespace

base::Result<fanSweepOptions> parseFanSweepFlags(const std::vector<std::string>& args) {
  base::FlagSet fs("fan-sweep");
  auto common = addCommon(fs);
  fanSweepOptions o;
  fs.int64Var(&o.start, "start", 5, "first global fan percentage");
  fs.int64Var(&o.end, "end", 100, "last global fan percentage");
  fs.int64Var(&o.step, "step", 5, "percentage increment");
  fs.durationVar(&o.settle, "settle", 4s, "wait before each RPM measurement");
  fs.boolVar(&o.confirm, "confirm", false, "confirm fan sweep");
  if (base::Error err = parseCommandLine(fs, args)) return std::unexpected(err);
  if (base::Error err = checkFanSweep(o)) return std::unexpected(err);
  o.configPath = common->configPath;
  return o;
}

base::Error runFanSweep(const std::vector<std::string>& args, std::ostream& output) {
  auto opts = parseFanSweepFlags(args);
  if (!opts) return opts.error();
  auto opened = openController(opts->configPath);
  if (!opened) return opened.error();
  (void)output;
  return base::newError("fan-sweep is not implemented yet");
}

}  // namespace envobench
