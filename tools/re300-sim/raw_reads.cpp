#include "tools/re300-sim/raw_reads.h"

namespace re300sim {

std::optional<std::string> rawRead(std::int32_t pid) {
  // Their payloads are the card's own bytes; the simulated card answers with
  // a few fixed ones.
  if (pid == 517) return std::string("\x52\x45\x03\x00\x2a", 5);
  if (pid == 1162) return std::string("\x04\x62\x00\x01", 4);
  return std::nullopt;
}

}  // namespace re300sim
