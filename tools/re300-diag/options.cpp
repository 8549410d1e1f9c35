#include "tools/re300-diag/options.h"

#include "internal/base/flags.h"

namespace re300diag {

base::Result<Options> parseOptions(const std::string& subcommand, const std::vector<std::string>& args) {
  Options o;
  base::FlagSet fs(subcommand);
  fs.stringVar(&o.configPath, "config", "", "serial-mode agent configuration");
  fs.boolVar(&o.json, "json", false, "print JSON instead of text");
  if (base::Error err = fs.parse(args)) return std::unexpected(err);
  o.positional = fs.args();
  return o;
}

}  // namespace re300diag
