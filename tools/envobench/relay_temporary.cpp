#include "tools/envobench/relay_temporary.h"

#include "internal/base/flags.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/controller.h"

namespace envobench {

namespace {

using namespace std::chrono_literals;

base::Error checkRelayTemporary(const relayTemporaryOptions& o) {
  if (o.relay != "power" && o.relay != "heater") return base::newError("-relay must be power or heater");
  if (!o.confirm) return base::newError("-confirm is required");
  if (o.relay == "power" && !o.closed && !o.confirmPowerCut) {
    return base::newError("-confirm-power-cut is required to open POWER");
  }
  if (o.restoreAfter < 1s || o.restoreAfter > 30s) {
    return base::newError("-restore-after must be between 1s and 30s");
  }
  return base::Error();
}

}  // namespace

base::Result<relayTemporaryOptions> parseRelayTemporaryFlags(const std::vector<std::string>& args) {
  base::FlagSet fs("relay-temporary");
  auto common = addCommon(fs);
  relayTemporaryOptions o;
  fs.stringVar(&o.relay, "relay", "", "power or heater");
  fs.boolVar(&o.closed, "closed", false, "temporary relay state");
  fs.durationVar(&o.restoreAfter, "restore-after", 5s, "test duration (1s..30s)");
  fs.boolVar(&o.confirm, "confirm", false, "confirm actuator test");
  fs.boolVar(&o.confirmPowerCut, "confirm-power-cut", false, "confirm opening POWER blanks the screen");
  if (base::Error err = parseCommandLine(fs, args)) return std::unexpected(err);
  if (base::Error err = checkRelayTemporary(o)) return std::unexpected(err);
  o.configPath = common->configPath;
  return o;
}

base::Error runRelayTemporary(const std::vector<std::string>& args, std::ostream& output) {
  auto opts = parseRelayTemporaryFlags(args);
  if (!opts) return opts.error();
  auto opened = openController(opts->configPath);
  if (!opened) return opened.error();
  (void)output;
  return base::newError("relay-temporary is not implemented yet");
}

}  // namespace envobench
