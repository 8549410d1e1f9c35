// recover: hands back what abandoned hand-back records owe (a test killed,
// crashed or cut off by a reboot while an actuator was under manual
// control): for the card one configuration names, or for every record of
// the state directory (-all, what the boot's systemd unit runs), each over
// the link and to the card its record names.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "tools/envobench/command.h"

namespace envobench {

struct RecoverOptions {
  std::string configPath;
  bool all = false;
};

// The command line of recover: -config F or -all, exactly one of them; no
// positional arguments.
base::Result<RecoverOptions> parseRecoverFlags(const std::vector<std::string>& args);

// The command's parse for the command table: recover opens the cards it
// needs itself, one per record.
base::Result<ParsedCommand> parseRecover(const std::vector<std::string>& args);

// Hands back, one line per actuator on output; "nothing to hand back" when
// no abandoned record is there. A bad record, one of another card, or a
// failed hand-back is an error (the record is kept); a running envobench's
// record is left alone.
base::Error runRecover(const RecoverOptions& o, std::ostream& output, std::ostream& notices);

}  // namespace envobench
