// The card's read commands that the schema has no message for (517 and
// 1162): the responder answers them, and the fault rules accept them with
// no fields to match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace re300sim {

// The payload the card answers a read that has no schema message with, or
// nothing when pid is not such a read.
std::optional<std::string> rawRead(std::int32_t pid);

}  // namespace re300sim
