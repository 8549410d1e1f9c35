// Frame traces: the describer that names each traced payload's message and
// fields (re300-diag carries the schema's reflection), and the trace
// subcommand, which prints any trace decoded, also one envobench recorded
// without names.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "tools/re300-diag/json.h"

namespace re300diag {

// Sets the members naming payload's message under cmd and its fields that
// are set ("message", "fields", and "payload_error" when it does not
// decode) on record; none for an identifier without a schema message.
void describePayload(std::int32_t cmd, std::string_view payload, Json& record);

// Reads a trace's lines in order: a frame's text shows the time since the
// frame before it.
class TraceReader {
 public:
  // One trace line decoded. Text: "TIME GAP DIR PID n reqid r address a
  // Message { fields } hex HEX", or the error the recorder met (or, for a
  // line without one, the decoder's) and the bytes; an event record ("run",
  // "open", "timeout", ...) as its label and what it says. JSON: the line's
  // object with the decoded members. A line that is not a trace line is an
  // error.
  base::Result<std::string> decodedLine(std::string_view line, bool json);

 private:
  std::optional<std::chrono::system_clock::time_point> previous_;  // the last frame's time
};

// One line decoded alone (no gap).
base::Result<std::string> decodedLine(std::string_view line, bool json);

// trace [-json] FILE: every line decoded; lines that are not trace lines are
// reported and fail the run after the others are printed. A directory, an
// empty file and a file without any trace record fail the run.
base::Error runTrace(const std::vector<std::string>& args, std::ostream& output);

}  // namespace re300diag
