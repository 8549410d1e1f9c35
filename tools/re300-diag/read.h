// read: one diagnostic read by request name or identifier, the response
// printed by protobuf's text-format or JSON printer.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "tools/re300-diag/json.h"
#include "tools/re300-diag/request.h"

namespace re300diag {

// The request as JSON: {"pid", "name", "fields" set}.
Json requestJson(ReadRequest& r);
// A read done as JSON: {"request": requestJson, "response": {"pid", "name",
// "fields", "absent"[, "unknown"][, "units"][, "notes"][, "readings"]}
// [, "refused": true]}, or the payload in hex without schema. A read of the
// DS18B20 probe's channel notes its is_valid (probeReadNote), with
// probeFaulty, the status's fault flag for the probe, where it is known.
Json readJson(ReadRequest& r, std::optional<bool> probeFaulty = std::nullopt);

// Whether the card refused the read: the response's result field reads
// false. A power supply response says so and still carries its readings, as
// the client reads them: read shows them marked refused.
bool rejected(const ReadRequest& r);

// read -config FILE [-json] NAME|ID [FIELD=VALUE ...]. The name, the fields
// and their values are checked before the configuration is loaded, and the
// allowlist by the client before anything is sent. A response whose result
// field reads false is the card's rejection: an error, nothing printed.
base::Error runRead(const std::vector<std::string>& args, std::ostream& output);

}  // namespace re300diag
