#include "tools/envobench/fan_temporary.h"

#include <fmt/format.h>

#include "internal/base/context.h"
#include "internal/base/flags.h"
#include "internal/re300/client.h"
#include "internal/re300/reach.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/actuator_session.h"
#include "tools/envobench/fan_check.h"
#include "tools/envobench/format.h"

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

}  // namespace

base::Error restoreFan(re300::BenchController& bench, std::int64_t fan, std::ostream& output) {
  const auto channel = static_cast<std::int32_t>(fan - 1);
  if (base::Error err = bench.SetFanDebugSpeed(base::Context::background(), channel, 0)) {
    return base::wrap(err, fmt::format("return fan {} to automatic control", fan));
  }
  output << fmt::format("Fan {} returned to automatic control (debug speed 0).\n", fan);
  output.flush();
  return base::Error();
}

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

base::Result<HandBack> prepareFanTemporary(CommandRun& run, const FanTemporaryOptions& o, FanBefore& before) {
  auto read = readFanBefore(run.card.client(), o.channel);
  if (!read) return std::unexpected(read.error());
  before = *read;
  return HandBack{
      .send = [&bench = run.card.bench(), o, &output = run.output] { return restoreFan(bench, o.channel, output); },
      .attempts = 2,
      .actuator = fmt::format("fan {}", o.channel),
      .owed = {handback::OwedHandBack{.kind = handback::ActuatorKind::fan,
                                      .channel = static_cast<int>(o.channel - 1)}},
  };
}

// The test from the debug speed on, inside the session: the fan is handed
// back on every way out and no signal ends the process before that.
base::Error runFanTemporary(CommandRun& run, const FanTemporaryOptions& o, const FanBefore& before) {
  re300::Client& client = run.card.client();
  std::ostream& output = run.output;
  ActuatorSession& session = *run.session;
  const base::Context background = base::Context::background();

  if (base::Error err = run.card.bench().SetFanDebugSpeed(background, static_cast<std::int32_t>(o.channel - 1),
                                                          static_cast<std::int32_t>(o.speed))) {
    // A command refused by the card or never written changed nothing; one
    // whose answer never came may have reached the card, so the fan is
    // handed back once all the same, by the exit guard.
    if (re300::mayHaveActed(re300::reachOf(err))) {
      session.oweOneAtMost();
    } else {
      session.forgo();
    }
    return err;
  }

  base::sleepFor(std::chrono::milliseconds(500));
  // A failed status read, or a test speed the card did not carry out,
  // leaves the hand-back to the exit guard.
  auto underTest = awaitFanAt(client, o.channel, o.speed);
  if (!underTest) return underTest.error();
  printStatus(underTest->status, output);
  if (underTest->mismatch) return base::wrap(underTest->mismatch, "fan test speed not carried out");
  output << fmt::format("Fan {} set temporarily to {}%; restoring in {}.\n", o.channel, o.speed,
                        base::formatDuration(o.restoreAfter));
  output.flush();
  session.waitForRestore(o.restoreAfter, output);
  if (base::Error err = session.handBack()) return err;
  base::sleepFor(std::chrono::milliseconds(500));
  // A fan whose automatic drive is the test speed cannot show whether the
  // hand-back was taken.
  if (driveShows(before.drive, o.speed)) return printStatus(background, client, output);
  auto handedBack = awaitFanOff(client, o.channel, o.speed);
  if (!handedBack) return handedBack.error();
  printStatus(handedBack->status, output);
  if (!handedBack->mismatch) return base::Error();
  // The card took the hand-back but still drives the fan at the test speed.
  session.doubt();
  return base::wrap(handedBack->mismatch, "fan hand-back not carried out");
}

}  // namespace envobench
