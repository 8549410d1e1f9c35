// dump: the whole card for a ticket, in one JSON document that a support
// engineer can read later: the program's version and the run's details (the
// command line, the link settings, the host, when it started and ended), the
// card's identity and firmware, then every allowlisted read (each channel of
// the reads that take one, the log walked through its records, each
// automatic-run entry) with its request, when it was made and how long it
// took, and its response (marked refused where the card refused it) or error;
// the reads' summary last.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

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

// The channel counts of the card's status response: how many values each of
// its sensor and drive lists holds, at least one. A list the message does not
// have is an error naming it.
base::Result<ChannelCounts> countsOf(const google::protobuf::Message& status);

// The reads after the status read, in identifier order: every allowlisted
// identifier, the single-channel reads once per channel the status reports,
// the by-kind reads once per sensor or drive kind (and channel), the share
// reads at the card's address, an automatic-run entry per drive channel (the
// card reports no size of its table; an entry drives one output), and the
// log once at offset 0 (dump reads it as the log status says, logBlocks).
std::vector<PlannedRead> dumpPlan(const ChannelCounts& counts, std::int32_t address);

// The reads of the log (99) that the log status (97) asks for: the log holds
// records of itemSize bytes, read in blocks of whole records up to 512 bytes
// (the request's default length) from offset 0, at most maxLogReads blocks.
// Without records or a record size, one read at offset 0.
inline constexpr int maxLogReads = 256;
std::vector<PlannedRead> logBlocks(std::uint32_t records, std::uint32_t itemSize);

// dump [link flags]: writes the document; a read that fails is recorded with
// its error and the dump goes on, until the card is found unreachable. The
// verdict (reads.h) ends the run.
base::Error runDump(const std::vector<std::string>& args, std::ostream& output);

}  // namespace re300diag
