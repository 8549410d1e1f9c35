#include "tools/envobench/status.h"

#include "internal/base/flags.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/controller.h"

namespace envobench {

base::Result<statusOptions> parseStatusFlags(const std::vector<std::string>& args) {
  base::FlagSet fs("status");
  auto common = addCommon(fs);
  if (base::Error err = parseCommandLine(fs, args)) return std::unexpected(err);
  return statusOptions{common->configPath};
}

base::Error runStatus(const std::vector<std::string>& args, std::ostream& output) {
  auto opts = parseStatusFlags(args);
  if (!opts) return opts.error();
  auto opened = openController(opts->configPath);
  if (!opened) return opened.error();
  (void)output;
  return base::newError("status is not implemented yet");
}

}  // namespace envobench
