#include "tools/envobench/watch_inputs.h"

#include "internal/base/flags.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/controller.h"

namespace envobench {

namespace {

using namespace std::chrono_literals;

base::Error checkWatchInputs(const watchInputsOptions& o) {
  if (o.interval < 100ms || o.interval > 1min) return base::newError("-interval must be between 100ms and 1m");
  return base::Error();
}

}  // namespace

base::Result<watchInputsOptions> parseWatchInputsFlags(const std::vector<std::string>& args) {
  base::FlagSet fs("watch-inputs");
  auto common = addCommon(fs);
  watchInputsOptions o;
  fs.durationVar(&o.interval, "interval", 1s, "poll interval");
  if (base::Error err = parseCommandLine(fs, args)) return std::unexpected(err);
  if (base::Error err = checkWatchInputs(o)) return std::unexpected(err);
  o.configPath = common->configPath;
  return o;
}

base::Error runWatchInputs(const std::vector<std::string>& args, std::ostream& output) {
  auto opts = parseWatchInputsFlags(args);
  if (!opts) return opts.error();
  auto opened = openController(opts->configPath);
  if (!opened) return opened.error();
  (void)output;
  return base::newError("watch-inputs is not implemented yet");
}

}  // namespace envobench
