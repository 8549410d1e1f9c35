#include "tools/envobench/fan_temporary.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/flags.h"
#include "internal/base/signals.h"
#include "internal/re300/client.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/controller.h"
#include "tools/envobench/exit_guard.h"
#include "tools/envobench/relay_temporary.h"
#include "tools/envobench/status.h"

namespace envobench {

namespace {

using namespace std::chrono_literals;

base::Error checkFanTemporary(const FanTemporaryOptions& o) {
  if (o.channel != 1 && o.channel != 2) return base::newError("-channel must be 1 or 2");
  if (o.speed < 10 || o.speed > 100) return base::newError("-speed must be between 10 and 100");
  if (o.restoreAfter < 1s || o.restoreAfter > 30s) {
    return base::newError("-restore-after must be between 1s and 30s");
  }
  if (!o.confirm) return base::newError("-confirm is required");
  return base::Error();
}

// The card's explicit refusal of a debug speed: it answered and changed
// nothing. Any other failure of the command leaves open whether the card
// acted on it.
constexpr std::string_view fanCommandRejected = "RE300 rejected fan debug-speed command";

// The test from the debug speed on. The fan is handed back (debug speed 0)
// on every way out once the card may have taken the debug speed; from just
// before that command SIGINT and SIGTERM are deferred (outside the wait) so
// that they cannot end the process with the fan under the debug speed. A
// deferred signal takes its effect once the result has been reported.
base::Error fanTest(re300::Client& client, re300::BenchController& bench, const FanTemporaryOptions& o,
                    std::ostream& output, std::optional<base::SignalDeferral>& deferral) {
  const auto channel = static_cast<std::int32_t>(o.channel - 1);
  const base::Context background = base::Context::background();

  auto restore = [&]() -> base::Error {
    if (base::Error err = bench.SetFanDebugSpeed(background, channel, 0)) {
      return base::wrap(err, fmt::format("return fan {} to automatic control", o.channel));
    }
    output << fmt::format("Fan {} returned to automatic control (debug speed 0).\n", o.channel);
    output.flush();
    return base::Error();
  };

  deferral.emplace();
  if (base::Error err = bench.SetFanDebugSpeed(background, channel, static_cast<std::int32_t>(o.speed))) {
    // A command that was refused changed nothing; one whose answer never came
    // may have reached the card, so the fan is handed back all the same.
    if (err.text() == fanCommandRejected) return err;
    return base::join(err, restore());
  }
  bool restored = false;
  ExitGuard guard([&] {
    if (!restored) (void)restore();
  });

  (void)background.sleepFor(std::chrono::milliseconds(500));
  if (base::Error err = printStatus(background, client, output)) {
    base::Error restoreErr = restore();
    restored = !restoreErr;
    return base::join(err, restoreErr);
  }
  output << fmt::format("Fan {} set temporarily to {}%; restoring in {}.\n", o.channel, o.speed,
                        base::formatDuration(o.restoreAfter));
  output.flush();
  waitForRestore(o.restoreAfter, output);
  if (base::Error err = restore()) return err;
  restored = true;
  (void)background.sleepFor(std::chrono::milliseconds(500));
  return printStatus(background, client, output);
}

}  // namespace

base::Result<FanTemporaryOptions> parseFanTemporaryFlags(const std::vector<std::string>& args) {
  base::FlagSet fs("fan-temporary");
  auto common = addCommon(fs);
  FanTemporaryOptions o;
  fs.int64Var(&o.channel, "channel", "fan channel 1 or 2");
  fs.int64Var(&o.speed, "speed", "temporary speed percent (10..100)");
  fs.durationVar(&o.restoreAfter, "restore-after", "test duration (1s..30s)");
  fs.boolVar(&o.confirm, "confirm", "confirm actuator test");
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
  std::optional<base::SignalDeferral> deferral;
  base::Error err = fanTest(*opened->client, *opened->bench, *opts, output, deferral);
  (void)opened->client->Close();
  // A signal deferred during the test takes its effect once the result has
  // been reported (main releases it).
  if (deferral) deferral->handOver();
  return err;
}

}  // namespace envobench
