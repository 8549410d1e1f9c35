// Test support for end-to-end tests of the commands: a simulated RE300 card
// (the built re300-sim on a pseudo-terminal, with the fault options a test
// asks for), a serial-mode agent configuration naming its device, and runs of
// the built envobench against it. After the card is stopped, its request log
// and its final state tell what envobench sent and how the card was left.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace testsupport {

// One request as the card logged it.
struct SimRequest {
  int cmd = 0;
  int reqid = 0;
  std::string message;
  // The request's fields as value texts ("true", "50"); empty when the
  // request had none or did not decode.
  std::map<std::string, std::string> fields;
  std::string outcome;  // answered, rejected, dropped, ...

  // The command identifier, the fields in name order and the outcome:
  // "69 is_manual=true status=false answered".
  std::string brief() const;
};

struct SimRelay {
  std::string name;     // HEATER, POWER
  std::string control;  // automatic, manual
  bool closed = false;
};

// How the card was left.
struct SimState {
  std::vector<SimRelay> relays;            // HEATER, POWER
  std::vector<int> channelDebugSpeed;      // per fan channel
  std::vector<std::string> fanControl;     // per fan: automatic, debug
  int requests = 0;
  bool vanished = false;
};

// The simulated card starts with both relays closed under automatic control
// and both fans under automatic control.
class SimCard {
 public:
  // Starts build/re300-sim with simArgs plus -log and -state in a private
  // temporary directory and writes the agent configuration. Check
  // startError() before use.
  explicit SimCard(std::vector<std::string> simArgs = {});
  ~SimCard();
  SimCard(const SimCard&) = delete;
  SimCard& operator=(const SimCard&) = delete;

  // Why the card could not be started; empty when it runs.
  const std::string& startError() const { return startError_; }
  // The card's device path, as named in the configuration: the link the
  // card publishes its device at, in dir().
  const std::string& device() const { return device_; }
  // The serial-mode agent configuration naming the device: re300.timeout 2s
  // (an unanswered request costs that much; ample for a loaded machine) and
  // read_timeout 50ms.
  const std::string& configPath() const { return configPath_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The state directory of the hand-back records that the programs run
  // here use (ENVOBENCH_STATE_DIR, unless a run gives its own environment):
  // private to this card, made on the first record.
  std::string stateDir() const { return (dir_ / "state").string(); }
  // Our environment with ENVOBENCH_STATE_DIR set to stateDir(), for a run
  // that changes other variables too.
  std::vector<std::string> environment() const;

  // Runs build/envobench with command, -config configPath() and args; opts
  // supplies the signal settings and the time limit (its args are replaced).
  ProcessResult run(const std::string& command, const std::vector<std::string>& args,
                    ProcessOptions opts = {}) const;
  // The same with another built program (re300-diag) in place of envobench.
  ProcessResult runProgram(const std::string& program, const std::string& command,
                           const std::vector<std::string>& args, ProcessOptions opts = {}) const;

  // The requests the card has logged so far; usable while it runs (for
  // ProcessOptions::signalWhen).
  std::vector<SimRequest> requestsSoFar() const;
  // A condition for ProcessOptions::signalWhen: the card has logged a request
  // with this command identifier and these field values ("is_manual" =>
  // "false"), count of them (the second status read: 67, {}, 2).
  std::function<bool()> whenRequested(int cmd, std::map<std::string, std::string> fields = {},
                                      int count = 1) const;

  // Stops the card with SIGTERM, waits for it and reads its log and final
  // state. Idempotent; returns why that failed, empty on success.
  std::string stop();
  // After stop: every request in order, their briefs, and the final state.
  const std::vector<SimRequest>& requests() const { return requests_; }
  std::vector<std::string> trace() const;
  const SimState& state() const { return state_; }
  // After stop: each relay as "HEATER automatic open", "POWER manual closed".
  std::vector<std::string> relays() const;

 private:
  // The card's private directory, removed after the card has stopped, and
  // its path (empty when it could not be made).
  std::optional<TempDir> temp_;
  std::filesystem::path dir_;
  std::string device_;
  std::string configPath_;
  std::string startError_;
  int pid_ = -1;
  bool stopped_ = false;
  std::vector<SimRequest> requests_;
  SimState state_;
};

// A condition for ProcessOptions::signalWhen that holds once cond has held
// for `after`: a signal then lands in the wait that follows a logged request
// (a sweep's settle), not in the exchange that carried it.
std::function<bool()> heldFor(std::function<bool()> cond, std::chrono::milliseconds after);

// The request log file's lines parsed; lines that do not parse are skipped.
std::vector<SimRequest> parseRequestLog(const std::string& text);
// The state file parsed, or nothing when it does not parse.
std::optional<SimState> parseSimState(const std::string& text);

}  // namespace testsupport
