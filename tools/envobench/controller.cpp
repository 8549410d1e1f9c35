#include "tools/envobench/controller.h"

namespace envobench {

// The serial controller is not wired in yet; every command stops here after
// its flags were accepted.
base::Result<openedController> openController(const std::string& configPath) {
  (void)configPath;
  return std::unexpected(base::newError("controller not available yet"));
}

}  // namespace envobench
