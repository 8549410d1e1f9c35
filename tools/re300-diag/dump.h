// dump: everything the card lets be read, into one JSON document that a
// support engineer can read later: the program's version, the time, the
// card's identity, then every allowlisted read (each channel of the reads
// that take one) with its request and its response or error.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace re300diag {

// One read of the dump: an identifier and the FIELD=VALUE assignments of its
// request.
struct PlannedRead {
  std::int32_t pid = 0;
  std::vector<std::string> assignments;
};

// The channels the card reports per kind, from its status response: how
// many values each of its lists holds.
struct ChannelCounts {
  int temperature = 1, humidity = 1, luminance = 1, brightness = 1, fanSpeed = 1, vibration = 1, door = 1,
      glass = 1;
  int relayDrive = 1, luminanceDrive = 1, fanDrive = 1;
};

// The reads after the status read, in identifier order: every allowlisted
// identifier, the single-channel reads once per channel the status reports,
// the by-kind reads once per sensor or drive kind (and channel), the share
// reads at the card's address.
std::vector<PlannedRead> dumpPlan(const ChannelCounts& counts, std::int32_t address);

// dump [link flags]: writes the document; a read that fails is recorded with
// its error and the dump goes on. Fails only when the card cannot be opened.
base::Error runDump(const std::vector<std::string>& args, std::ostream& output);

}  // namespace re300diag
