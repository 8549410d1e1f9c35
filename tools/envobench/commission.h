// commission: a guided run of every check a technician makes when
// commissioning or servicing a totem, in order, each step ending with a
// verdict, and a report to hand over (JSON; see commission_report.h). Each
// step that moves an actuator is a whole actuator session of its own
// (runInSession): the signals held, the hand-back on every way out. The
// signals are held for the whole run too, so that a stop signal between
// steps ends the run in order: the remaining steps are marked not run and
// the report is still written.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "tools/envobench/command.h"

namespace envobench {

// The steps, in the order they run.
inline constexpr std::array<std::string_view, 13> commissionSteps = {
    "card", "heater", "power", "fan1", "fan2", "fan-curve", "door", "glass", "rain", "external", "light", "probe",
    "final"};

// The fan test speed, and how much a covered light sensor must drop.
inline constexpr int fanTestSpeed = 90;
inline constexpr float lightDropShare = 0.5f;  // covered: at most half the reading before
// A plausible DS18B20 reading, °C; 85 is the probe's power-on value, -20 the
// card's "no sensor" value.
inline constexpr float probeMin = -30.0f;
inline constexpr float probeMax = 70.0f;

struct CommissionOptions {
  std::string configPath;
  bool confirm = false;
  bool confirmPowerCut = false;
  bool unattended = false;
  std::string reportDir = ".";
  std::string only;
  std::string skip;
  // How long a fan holds its test speed, each sweep step settles, a person
  // step waits for its input.
  base::Duration hold = std::chrono::seconds(5);
  base::Duration settle = std::chrono::seconds(2);
  base::Duration inputWait = std::chrono::seconds(60);
  base::Duration relayHold = std::chrono::seconds(2);
  // The steps to run, from -only and -skip.
  std::vector<std::string> selected;
};

// The steps a comma-separated -only or -skip list leaves: an unknown name is
// refused naming the valid steps ("unknown step \"fan3\" (steps: card, heater,
// ...)"); -only and -skip together are refused.
base::Result<std::vector<std::string>> selectSteps(const std::string& only, const std::string& skip);

// The command line of commission, checked before anything is sent: -confirm,
// the steps, the durations, and a -report directory that can be written.
base::Result<CommissionOptions> parseCommissionFlags(const std::vector<std::string>& args);

// The whole run over the opened card.
base::Error runCommission(CommandRun& run, const CommissionOptions& o);

// The command table's parser: flags, then the run.
base::Result<ParsedCommand> parseCommission(const std::vector<std::string>& args);

}  // namespace envobench
