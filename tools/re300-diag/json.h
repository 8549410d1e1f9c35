// re300-diag prints its JSON through the programs' one writer.
#pragma once

#include "internal/base/json.h"

namespace re300diag {

using base::Json;
using base::jsonString;

}  // namespace re300diag
