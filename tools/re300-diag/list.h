// list: the read-only diagnostic allowlist, one line per identifier.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace re300diag {

// list [-json]: prints, in increasing order, each allowlisted identifier with
// its request's and its response's schema names, or "(no schema message)";
// with -json one array of {pid, request, response} objects (null names for
// the identifiers without messages).
base::Error runList(const std::vector<std::string>& args, std::ostream& output);

}  // namespace re300diag
