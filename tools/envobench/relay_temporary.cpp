#include "tools/envobench/relay_temporary.h"

#include <fmt/format.h>

#include "internal/base/context.h"
#include "internal/base/flags.h"
#include "internal/base/number_form.h"
#include "internal/re300/client.h"
#include "internal/re300/reach.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/actuator_session.h"
#include "tools/envobench/format.h"

namespace envobench {

namespace {

using namespace std::chrono_literals;

base::Error checkRelayTemporary(const RelayTemporaryOptions& o) {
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

// The selected relay's command; every card exchange of the test runs with a
// background context, so nothing cuts it short.
base::Error setRelay(re300::BenchController& bench, const std::string& relay, bool closed, bool manual) {
  const base::Context ctx = base::Context::background();
  return relay == "power" ? bench.SetPowerRelay(ctx, closed, manual) : bench.SetHeaterRelay(ctx, closed, manual);
}

}  // namespace

base::Error restoreRelay(re300::BenchController& bench, const std::string& relay, bool initialClosed,
                         std::ostream& output) {
  if (base::Error err = setRelay(bench, relay, initialClosed, false)) {
    return base::wrap(err, fmt::format("restore {} relay", relay));
  }
  output << fmt::format("Restored {} relay to closed={} and returned control to automatic mode.\n", relay,
                        initialClosed);
  output.flush();
  return base::Error();
}

base::Error verifyRelay(re300::Client& client, int index, bool closed) {
  base::sleepFor(std::chrono::milliseconds(200));
  auto status = client.Status(base::Context::background());
  if (!status) return base::wrap(status.error(), "verify relay");
  const std::vector<float>& drive = status->RelayDrive;
  if (index >= 0 && static_cast<std::size_t>(index) < drive.size() &&
      relayClosed(drive[static_cast<std::size_t>(index)]) == closed) {
    return base::Error();
  }
  return base::newError(fmt::format("relay verification failed: states={}, wanted channel {} closed={}",
                                    base::listForm(drive), index + 1, closed));
}

base::Result<RelayTemporaryOptions> parseRelayTemporaryFlags(const std::vector<std::string>& args) {
  base::FlagSet fs("relay-temporary");
  auto common = addCommon(fs);
  RelayTemporaryOptions o;
  fs.stringVar(&o.relay, "relay", "power or heater");
  fs.boolVar(&o.closed, "closed", "temporary relay state");
  fs.durationVar(&o.restoreAfter, "restore-after", "test duration (1s..30s)");
  fs.boolVar(&o.confirm, "confirm", "confirm actuator test");
  fs.boolVar(&o.confirmPowerCut, "confirm-power-cut", "confirm opening POWER blanks the screen");
  if (base::Error err = parseCommandLine(fs, args)) return std::unexpected(err);
  if (base::Error err = checkRelayTemporary(o)) return std::unexpected(err);
  o.configPath = common->configPath;
  return o;
}

base::Result<HandBack> prepareRelayTemporary(CommandRun& run, const RelayTemporaryOptions& o, RelayTest& test) {
  auto initial = run.card.client().Status(base::Context::background());
  if (!initial) return std::unexpected(base::wrap(initial.error(), "read initial status"));
  test.index = o.relay == "power" ? re300::RelayPowerIndex : re300::RelayHeaterIndex;
  if (initial->RelayDrive.size() <= static_cast<std::size_t>(test.index)) {
    return std::unexpected(
        base::newError(fmt::format("controller reports only {} relay states", initial->RelayDrive.size())));
  }
  test.initialClosed = relayClosed(initial->RelayDrive[static_cast<std::size_t>(test.index)]);
  return HandBack{
      .send = [&bench = run.card.bench(), o, initialClosed = test.initialClosed, &output = run.output] {
        return restoreRelay(bench, o.relay, initialClosed, output);
      },
      .attempts = 2,
      .actuator = "the " + o.relay + " relay",
      .owed = {handback::OwedHandBack{
          .kind = o.relay == "power" ? handback::ActuatorKind::power : handback::ActuatorKind::heater,
          .closed = test.initialClosed}},
  };
}

// The test from the manual command on, inside the session: the relay is
// handed back on every way out and no signal ends the process before that.
base::Error runRelayTemporary(CommandRun& run, const RelayTemporaryOptions& o, const RelayTest& test) {
  re300::Client& client = run.card.client();
  std::ostream& output = run.output;
  ActuatorSession& session = *run.session;

  if (base::Error err = setRelay(run.card.bench(), o.relay, o.closed, true)) {
    // A command that never reached the line changed nothing; one that did
    // is handed back once, by the exit guard. One the card refused took
    // nothing: the relay is not said to be under manual control, whatever
    // becomes of that hand-back.
    const re300::Reach reach = re300::reachOf(err);
    if (reach == re300::Reach::notSent) {
      session.forgo();
    } else {
      session.oweOneAtMost();
    }
    if (reach == re300::Reach::refused) session.nothingTaken();
    return err;
  }
  // A failed check leaves the hand-back to the exit guard (two attempts).
  if (base::Error err = verifyRelay(client, test.index, o.closed)) return err;
  output << fmt::format("{} relay temporary closed={} verified; restoring in {}.\n", o.relay, o.closed,
                        base::formatDuration(o.restoreAfter));
  output.flush();
  session.waitForRestore(o.restoreAfter, output);
  if (base::Error err = session.handBack()) return err;
  base::Error err = verifyRelay(client, test.index, test.initialClosed);
  // The card took the hand-back but the relay is not where it was put.
  if (err) session.doubt();
  return err;
}

}  // namespace envobench
