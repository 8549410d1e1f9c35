/*
 * Binds -config to a field of a shared record, which the caller must keep alive until the
 * arguments are parsed.
 */
#include "tools/envobench/common_flags.h"

namespace envobench {

std::shared_ptr<CommonOptions> addCommon(base::FlagSet& fs) {
  auto opts = std::make_shared<CommonOptions>();
  fs.stringVar(&opts->configPath, "config", "serial-mode agent configuration");
  return opts;
}

base::Error parseCommandLine(base::FlagSet& fs, const std::vector<std::string>& args) {
  return fs.parseFlagsAlone(args);
}

}  // namespace envobench
