/*
 * Declares the shared flag and runs the parse. Call addCommon before parseCommandLine, or -config
 * is refused as undefined.
 */
#include "tools/envobench/common_flags.h"

#include <fmt/format.h>

#include "internal/base/number_form.h"

namespace envobench {

std::shared_ptr<CommonOptions> addCommon(base::FlagSet& fs) {
  auto opts = std::make_shared<CommonOptions>();
  // The flag writes through this address, so the record must stay alive until parsing is done.
  fs.stringVar(&opts->configPath, "config", "serial-mode agent configuration");
  return opts;
}

base::Error parseCommandLine(base::FlagSet& fs, const std::vector<std::string>& args) {
  if (base::Error err = fs.parse(args)) return err;
  if (!fs.args().empty()) {
    return base::newError(fmt::format("unexpected arguments: {}", base::listForm(fs.args())));
  }
  return base::Error();
}

}  // namespace envobench
