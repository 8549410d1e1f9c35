// Frame traces: the describer that names each traced payload's message and
// fields (re300-diag carries the schema's reflection), and the trace
// subcommand, which prints any trace decoded, also one envobench recorded
// without names.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace re300diag {

// The JSON members naming payload's message under cmd and its fields that
// are set ("message", "fields", and "payload_error" when it does not
// decode), or "" for an identifier without a schema message.
std::string describePayload(std::int32_t cmd, std::string_view payload);

// One trace line decoded: text ("TIME DIR PID n reqid r address a Message {
// fields }", or the error and the bytes), or with json the line's JSON object
// with the decoded members. A line that is not a trace line is an error.
base::Result<std::string> decodedLine(std::string_view line, bool json);

// trace [-json] FILE: every line decoded; lines that are not trace lines are
// reported and fail the run after the others are printed.
base::Error runTrace(const std::vector<std::string>& args, std::ostream& output);

}  // namespace re300diag
