// relay-temporary: holds the POWER or HEATER relay in a requested state for a
// bounded time, proves it, and hands it back to automatic control.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace envobench {

struct relayTemporaryOptions {
  std::string configPath;
  std::string relay;  // "power" or "heater"
  bool closed = false;
  base::Duration restoreAfter = std::chrono::seconds(5);
  bool confirm = false;
  bool confirmPowerCut = false;
};

// The command line of relay-temporary, with its values checked in this order:
// no positional arguments, -relay, -confirm, -confirm-power-cut (needed to
// open POWER), -restore-after within 1s..30s.
base::Result<relayTemporaryOptions> parseRelayTemporaryFlags(const std::vector<std::string>& args);

base::Error runRelayTemporary(const std::vector<std::string>& args, std::ostream& output);

}  // namespace envobench
