/*
 * Parses the status command's flags into options, then prints the status as text or JSON,
 * returning the printer's error unchanged.
 */
#include "tools/envobench/status.h"

#include <fmt/format.h>

#include "internal/base/flags.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/format.h"
#include "tools/envobench/status_json.h"

namespace envobench {

base::Result<StatusOptions> parseStatusFlags(const std::vector<std::string>& args) {
  base::FlagSet fs("status");
  auto common = addCommon(fs);
  StatusOptions o;
  fs.boolVar(&o.json, "json", "print the status as one JSON object");
  if (base::Error err = parseCommandLine(fs, args)) return std::unexpected(err);
  // The common flags hold what the user gave only once parseCommandLine has run, so the path is
  // copied here.
  o.configPath = common->configPath;
  return o;
}

base::Error runStatus(CommandRun& run, const StatusOptions& o) {
  if (o.json) return printStatusJson(run.context, run.card, run.output);
  return printStatus(run.context, run.card.client(), run.output);
}

}  // namespace envobench
