// re300-sim: a simulated RE300 card on a pseudo-terminal. Prints the device
// path on the first line of standard output, serves until SIGINT or SIGTERM,
// then removes its link and writes its state file.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/base/flags.h"
#include "internal/base/signals.h"
#include "tools/re300-sim/options.h"
#include "tools/re300-sim/simulator.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto opts = re300sim::parseOptions(args);
  if (!opts) {
    if (opts.error() == base::ErrHelp) {
      std::fputs(re300sim::usage("re300-sim").c_str(), stdout);
      return 0;
    }
    std::fputs(re300sim::commandLineError(opts.error()).c_str(), stderr);
    return 2;
  }
  if (opts->version) {
    std::printf("re300-sim %s\n", RE300_SIM_VERSION);
    return 0;
  }

  // SIGINT and SIGTERM are taken below, on this thread; the serving thread
  // inherits the blocked mask. A reader of our output that goes away must not
  // end the card.
  base::blockTerminationSignals();

  auto sim = re300sim::Simulator::start(std::move(*opts));
  if (!sim) {
    std::fprintf(stderr, "re300-sim: %s\n", sim.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", (*sim)->path().c_str());
  std::fflush(stdout);

  base::waitForTerminationSignal();

  if (base::Error err = (*sim)->stop()) {
    std::fprintf(stderr, "re300-sim: %s\n", err.text().c_str());
    return 1;
  }
  return 0;
}
