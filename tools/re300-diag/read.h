// read: one diagnostic read by request name or identifier, the response
// printed by protobuf's text-format or JSON printer.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace re300diag {

// read -config FILE [-json] NAME|ID [FIELD=VALUE ...]. The name, the fields
// and their values are checked before the configuration is loaded, and the
// allowlist by the client before anything is sent. A response whose result
// field reads false is the card's rejection: an error, nothing printed.
base::Error runRead(const std::vector<std::string>& args, std::ostream& output);

}  // namespace re300diag
