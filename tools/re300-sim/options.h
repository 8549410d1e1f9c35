// The simulator's command line: where to publish the device and the logs,
// how the card is built and what it does wrong.
//
// Flags follow the usual single-dash form: -name value, -name=value, a
// boolean flag alone means true. Rule flags (-reject, -drop, -ignore,
// -delay) and -invalid may be given more than once; every other flag keeps
// its last value.
#pragma once

#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "tools/re300-sim/card.h"
#include "tools/re300-sim/rules.h"

namespace re300sim {

struct Options {
  std::string link;       // symbolic link to the device, made at start, removed at exit
  std::string logPath;    // request log, one JSON object per line
  std::string statePath;  // final card state, JSON, written at exit
  std::string controlPath;  // FIFO whose lines set inputs while the card runs
  std::int32_t address = -1;  // answer only this envelope address; -1: any

  CardSettings card;

  std::vector<Rule> reject;  // answered with result false, nothing done
  std::vector<Rule> drop;    // never answered (the card still acts on them)
  std::vector<Rule> ignore;  // answered as accepted, nothing done
  std::vector<Rule> delay;   // answered after the rule's delay
  // Read, then the device is closed at once: neither carried out nor
  // answered, as when a card drops off the line just after a request
  // reached it (with vanishFor it comes back).
  std::vector<Rule> vanishOn;

  bool noise = false;     // noise and a bad frame before every answer
  bool bytewise = false;  // answers written one byte at a time
  base::Duration byteGap = std::chrono::milliseconds(2);  // pause between bytes
  int vanishAfter = 0;    // close the device after this many requests; 0: never
  // After vanishing, publish a new device at -link this long later (once);
  // 0: stay away.
  base::Duration vanishFor{0};
  // Stop taking bytes from the line after this many requests (writes to the
  // device then wait), for stallFor or, when 0, for good; 0: never.
  int stallAfter = 0;
  base::Duration stallFor{0};
  // Leave an answer to a status request with identifier 1 on the line at
  // start, as an earlier run's late answer would be.
  bool staleAnswer = false;
  // -version: print the program's version instead of serving.
  bool version = false;
};

// Parses the arguments after the program name. -h and -help give
// base::ErrHelp.
base::Result<Options> parseOptions(const std::vector<std::string>& args);

// The listing of the flags, for -h.
std::string usage(std::string_view program);

// What a command line that does not parse prints on standard error: the
// error on one line and a line that says where the flags are listed, not
// the whole listing.
std::string commandLineError(const base::Error& err);

}  // namespace re300sim
