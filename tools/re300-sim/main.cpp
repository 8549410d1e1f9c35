// re300-sim: a simulated RE300 card on a pseudo-terminal. Prints the device
// path on the first line of standard output, serves until SIGINT or SIGTERM,
// then removes its link and writes its state file.
#include <string>
#include <vector>

#include "internal/base/flags.h"
#include "internal/base/program.h"
#include "internal/base/signals.h"
#include "tools/re300-sim/options.h"
#include "tools/re300-sim/simulator.h"

namespace {

base::Exit serve(const std::vector<std::string>& args, std::ostream& output, std::ostream&) {
  auto opts = re300sim::parseOptions(args);
  if (!opts) {
    if (opts.error() == base::ErrHelp) {
      output << re300sim::usage("re300-sim");
      return base::Exit{};
    }
    // The error and where the flags are listed, as the options say them.
    return base::Exit{.status = 2, .trailer = re300sim::commandLineError(opts.error())};
  }
  if (opts->version) {
    output << "re300-sim " << RE300_SIM_VERSION << "\n";
    return base::Exit{};
  }

  // SIGINT and SIGTERM are taken below, on this thread; the serving thread
  // inherits the blocked mask. A reader of our output that goes away must not
  // end the card.
  base::blockTerminationSignals();

  auto sim = re300sim::Simulator::start(std::move(*opts));
  if (!sim) return base::Exit{.err = sim.error()};
  output << (*sim)->path() << "\n";
  output.flush();

  base::waitForTerminationSignal();
  return base::Exit{.err = (*sim)->stop()};
}

}  // namespace

int main(int argc, char** argv) { return base::runMain("re300-sim", base::ErrorLines::first, argc, argv, serve); }
