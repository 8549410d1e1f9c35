// describe: what a request and its response hold, from the schema: each
// field's label, type and default, an enum's values, and what the card's
// validity flags mean where the raw flag reads the other way round.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace re300diag {

// The description of the request nameOrID names and of its response.
base::Result<std::string> description(std::string_view nameOrID);

// The FIELD= form of each request field and FIELD=VALUE of each enum value,
// one a line (what completion offers after the request's name).
base::Result<std::string> assignments(std::string_view nameOrID);

// describe [-assignments] NAME|ID.
base::Error runDescribe(const std::vector<std::string>& args, std::ostream& output);

}  // namespace re300diag
