/*
 * Turns the status command line into options, passing a parse error on unchanged, and prints the
 * opened card's state.
 */
#include "tools/envobench/status.h"

#include <fmt/format.h>

#include "internal/base/flags.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/format.h"

namespace envobench {

base::Result<StatusOptions> parseStatusFlags(const std::vector<std::string>& args) {
  base::FlagSet fs("status");
  auto common = addCommon(fs);
  if (base::Error err = parseCommandLine(fs, args)) return std::unexpected(err);
  return StatusOptions{common->configPath};
}

base::Error runStatus(CommandRun& run, const StatusOptions&) {
  // The read runs under run.context, where relay-temporary uses a background one.
  return printStatus(run.context, run.card.client(), run.output);
}

}  // namespace envobench
