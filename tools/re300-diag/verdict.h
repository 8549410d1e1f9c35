// The verdict of a run that makes many reads (info, dump): how many reads the
// card answered, refused or failed, said in one summary line
// ("46 reads: 44 answered, 1 refused, 1 failed"), and the exit status that
// goes with it, a mask of bits in the manner of smartctl's:
//
//   1  the command line, the configuration or the output failed (any
//      failure that is not a read's)
//   2  the card was unreachable: the run stopped early
//   4  at least one read failed
//   8  the port was held by another process: the run stopped at once
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "tools/re300-diag/json.h"

namespace re300diag {

inline constexpr int exitFailure = 1;
inline constexpr int exitUnreachable = 2;
inline constexpr int exitSomeFailed = 4;
inline constexpr int exitPortBusy = 8;

struct Tally {
  int planned = 0;   // reads the run meant to make
  int answered = 0;  // the card answered (a refusal is counted apart)
  int refused = 0;   // the card answered with a false result
  int failed = 0;    // no usable answer: no answer in time, link down, bad bytes
  int notRead = 0;   // not sent: the card had been found unreachable, or the port busy
  int skipped = 0;   // not sent: a request the card answers no read of (skippedRequests)
  bool unreachable = false;
  bool busy = false;  // the port was held by another process
  std::vector<std::string> skippedRequests = {};  // the request messages whose reads were skipped

  int done() const { return answered + refused + failed + notRead + skipped; }
  // "46 reads: 44 answered, 1 refused, 1 failed", the counts that are zero
  // left out but for answered; ", 40 not read" when the run stopped early;
  // ", 5 skipped (GetSensorStatusRequest)" naming the requests skipped.
  std::string summary() const;
  // 0 when no read failed and the port was free; otherwise exitSomeFailed
  // when a read failed, with exitUnreachable when the run stopped early, and
  // exitPortBusy when another process held the port.
  int exitStatus() const;
};

// The counts as JSON: {"reads", "answered", "refused", "failed", "not_read",
// "unreachable", "skipped", "skipped_requests", "port_busy"}.
Json tallyJson(const Tally& t);

// err, which ends the program with the given exit status instead of 1.
base::Error withExitStatus(const base::Error& err, int status);

// The exit status an error from a subcommand asks for: 0 for no error, the
// status given with withExitStatus, or 1.
int exitStatusOf(const base::Error& err);

}  // namespace re300diag
