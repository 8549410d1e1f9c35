// fan-sweep: steps the global fan percentage (debug speed of fan channel 0)
// through a range and prints a CSV table of both fans' speeds and drives.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace envobench {

struct fanSweepOptions {
  std::string configPath;
  std::int64_t start = 5;  // percent
  std::int64_t end = 100;  // percent
  std::int64_t step = 5;   // percent
  base::Duration settle = std::chrono::seconds(4);
  bool confirm = false;
};

// The command line of fan-sweep, with its values checked in this order: no
// positional arguments, -confirm, 1 <= -start <= -end <= 100, -step 1..100,
// -settle 500ms..1m.
base::Result<fanSweepOptions> parseFanSweepFlags(const std::vector<std::string>& args);

base::Error runFanSweep(const std::vector<std::string>& args, std::ostream& output);

}  // namespace envobench
