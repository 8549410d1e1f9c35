// relay-temporary: holds the POWER or HEATER relay in a requested state for a
// bounded time, proves it, and hands it back to automatic control.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "tools/envobench/actuator_session.h"  // HandBack
#include "tools/envobench/command.h"

namespace re300 {
class Client;
class BenchController;
}  // namespace re300

namespace envobench {

struct RelayTemporaryOptions {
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
base::Result<RelayTemporaryOptions> parseRelayTemporaryFlags(const std::vector<std::string>& args);

// Waits 200ms for the card to switch, reads the status and checks that the
// relay at index of RelayDrive is in the closed state asked for. Errors:
// "verify relay: <read error>" or "relay verification failed: states=[...],
// wanted channel <index+1> closed=<closed>".
base::Error verifyRelay(re300::Client& client, int index, bool closed);

// The relay's hand-back ("power" or "heater"): its state before the test
// under automatic control, then "Restored <relay> relay to closed=<state>
// and returned control to automatic mode." on output. Error: "restore
// <relay> relay: ...".
base::Error restoreRelay(re300::BenchController& bench, const std::string& relay, bool initialClosed,
                         std::ostream& output);

// What the test's preparation read: the relay's drive index and its state
// before the test.
struct RelayTest {
  int index = 0;
  bool initialClosed = false;
};

// The command's hand-back: reads the initial status ("read initial status:
// ..."; "controller reports only N relay states" when the relay is missing)
// and returns the restore of the relay's earlier state under automatic
// control, two attempts. Nothing is changed on the card.
base::Result<HandBack> prepareRelayTemporary(CommandRun& run, const RelayTemporaryOptions& o, RelayTest& test);

// The test over the opened card inside the dispatcher's actuator session.
base::Error runRelayTemporary(CommandRun& run, const RelayTemporaryOptions& o, const RelayTest& test);

}  // namespace envobench
