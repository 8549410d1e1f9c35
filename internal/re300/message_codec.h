// Encoding and decoding of schema messages with the required-field checks
// done here, as values: the protobuf runtime never aborts and never writes to
// standard error on our behalf.
#pragma once

#include <string>
#include <string_view>

#include <google/protobuf/message_lite.h>

#include "internal/base/error.h"

namespace re300 {

// The binary encoding of m, or an error naming the missing required fields.
base::Result<std::string> marshal(const google::protobuf::MessageLite& m);

// Clears m and parses bytes into it. Malformed bytes and missing required
// fields are errors; unknown fields are kept and otherwise ignored.
base::Error unmarshal(std::string_view bytes, google::protobuf::MessageLite& m);

// Routes the protobuf runtime's own log output away from the terminal. Called
// by marshal and unmarshal; safe to call any number of times.
void silenceRuntimeLog();

}  // namespace re300
