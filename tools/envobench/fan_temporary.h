// fan-temporary: drives one fan at a debug speed for a bounded time and hands
// it back to automatic control, printing the status line before and after.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "tools/envobench/command.h"
#include "tools/envobench/fan_check.h"

namespace re300 {
class BenchController;
}  // namespace re300

namespace envobench {

struct FanTemporaryOptions {
  std::string configPath;
  std::int64_t channel = 1;  // the operator's fan 1 or 2 (card channel 0 or 1)
  std::int64_t speed = 50;   // percent
  base::Duration restoreAfter = std::chrono::seconds(5);
  bool confirm = false;
};

// The command line of fan-temporary, with its values checked in this order:
// no positional arguments, -channel 1 or 2, -speed 10..100, -restore-after
// 1s..30s, -confirm last.
base::Result<FanTemporaryOptions> parseFanTemporaryFlags(const std::vector<std::string>& args);

// The command's hand-back: reads the fan's drive before the test (refusing a
// fan the card does not report, with nothing sent) and returns debug speed 0
// for the fan, two attempts.
base::Result<HandBack> prepareFanTemporary(CommandRun& run, const FanTemporaryOptions& o, FanBefore& before);

// The test over the opened card inside the dispatcher's actuator session:
// it fails when the status under the test speed never shows the test speed
// as the fan's drive ("fan test speed not carried out: ..."), and when the
// status after the hand-back still shows it while the drive before did not
// ("fan hand-back not carried out: ...", the fan then said to be possibly
// under manual control).
base::Error runFanTemporary(CommandRun& run, const FanTemporaryOptions& o, const FanBefore& before);

// A fan's hand-back (fan 1 or 2): debug speed 0, then "Fan <fan> returned to
// automatic control (debug speed 0)." on output. Error: "return fan <fan>
// to automatic control: ...".
base::Error restoreFan(re300::BenchController& bench, std::int64_t fan, std::ostream& output);

}  // namespace envobench
