// The hand-back records of a state directory in words, for a program that
// only shows them (re300-diag's info and dump): what each record says was
// left under manual control, by which run, since when, and whether that run
// still runs. Reading them changes nothing.
#pragma once

#include <string>
#include <vector>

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

// One summary per owed actuator (one per unreadable file), in file order;
// none when the directory is missing or holds no record.
std::vector<RecordSummary> summarizeRecords(const std::string& dir = stateDir());

}  // namespace handback
