// The hand-back records of one card in words, for a program that only shows
// them (re300-diag's info and dump): what each record of the card says was
// left under manual control, by which run, since when, and whether that run
// still runs. Records of other cards are left out (a ticket is of one card,
// and its lines are read as that card's); a file that is no record is shown,
// since it may be this card's. Reading them changes nothing.
#pragma once

#include <string>
#include <vector>

#include "internal/handback/matching.h"
#include "internal/handback/store.h"

namespace handback {

struct RecordSummary {
  std::string file;   // the record's path
  std::string state;  // "abandoned", "running" or "unreadable"
  // "the heater relay left under manual control by relay-temporary (PID
  // 4242, started 2027-01-03T20:35:28Z) on RE300-SIM (uuid ...), owed closed=false
  // under automatic control", or why the file is no record.
  std::string text;
};

// One summary per actuator that a record of card owes (ofCard), one per
// unreadable file, in file order; none when the directory is missing or
// holds no such record.
std::vector<RecordSummary> summarizeRecords(const ReachedCard& card, const std::string& dir = stateDir());

}  // namespace handback
