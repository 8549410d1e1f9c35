#include "tools/envobench/fan_temporary.h"

#include "internal/base/flags.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/controller.h"

namespace envobench {

namespace {

using namespace std::chrono_literals;

base::Error checkFanTemporary(const fanTemporaryOptions& o) {
  if (o.channel != 1 && o.channel != 2) return base::newError("-channel must be 1 or 2");
  if (o.speed < 10 || o.speed > 100) return base::newError("-speed must be between 10 and 100");
  if (o.restoreAfter < 1s || o.restoreAfter > 30s) {
    return base::newError("-restore-after must be between 1s and 30s");
  }
  if (!o.confirm) return base::newError("-confirm is required");
  return base::Error();
}

}  // namespace

base::Result<fanTemporaryOptions> parseFanTemporaryFlags(const std::vector<std::string>& args) {
  base::FlagSet fs("fan-temporary");
  auto common = addCommon(fs);
  fanTemporaryOptions o;
  fs.int64Var(&o.channel, "channel", 1, "fan channel 1 or 2");
  fs.int64Var(&o.speed, "speed", 50, "temporary speed percent (10..100)");
  fs.durationVar(&o.restoreAfter, "restore-after", 5s, "test duration (1s..30s)");
  fs.boolVar(&o.confirm, "confirm", false, "confirm actuator test");
  if (base::Error err = parseCommandLine(fs, args)) return std::unexpected(err);
  if (base::Error err = checkFanTemporary(o)) return std::unexpected(err);
  o.configPath = common->configPath;
  return o;
}

base::Error runFanTemporary(const std::vector<std::string>& args, std::ostream& output) {
  auto opts = parseFanTemporaryFlags(args);
  if (!opts) return opts.error();
  auto opened = openController(opts->configPath);
  if (!opened) return opened.error();
  (void)output;
  return base::newError("fan-temporary is not implemented yet");
}

}  // namespace envobench
