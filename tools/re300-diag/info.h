// info: everything the client reads, in one table or one JSON object: the
// system information, the firmware, the user parameters, the power supply,
// the smoke readings and the whole status readings model, with units where
// they are known and, for a reading not valid, why.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/handback/summary.h"
#include "internal/re300/types.h"
#include "proto/re300/re300.pb.h"
#include "tools/re300-diag/verdict.h"

namespace re300diag {

// The firmware's own identity (GetSystemInfoResponse, 1026).
struct FirmwareInfo {
  std::int32_t version = 0;
  std::string compiledDate;
  std::string compiledTime;
};

// The power supply as the client converts it, and whether the card refused
// the read (result false): the readings still show, marked refused.
struct PowerInfo {
  re300::PowerSupply supply;
  bool refused = false;
};

// The status response as received, read at readAt; its readings show as the
// client takes them (meaning.h).
struct StatusInfo {
  std::chrono::system_clock::time_point readAt;
  com::protobuf::gen::GetControlCardStatusResponse response;
};

// The records of one info run. A section whose read failed (or that was not
// read: the card had been found unreachable) has its error in place of it.
template <class T>
using Section = base::Result<T>;
struct CardInfo {
  Section<re300::SystemInfo> system;
  Section<FirmwareInfo> firmware;
  Section<re300::UserParameters> parameters;
  Section<PowerInfo> power;
  Section<std::vector<re300::Reading>> smoke;
  Section<StatusInfo> status;
  // What envobench's hand-back records of this card say was left under
  // manual control (the card by the identity it told, else by its link).
  std::vector<handback::RecordSummary> handBack;
  // The reads' counts; JSON carries them as "summary" when any were planned.
  Tally tally;

  // The first failed section's error, or none.
  base::Error firstError() const;
};

// One row per reading: "section.name" and its value in words or numbers with
// its unit, a reading not valid with why. A failed section has one row,
// named after the section, whose value is "error: " and the error.
struct InfoRow {
  std::string name;
  std::string value;
  bool failed = false;
};
std::vector<InfoRow> infoRows(const CardInfo& info);

// The table: names padded to one column, a line per row; a failed section's
// row reads "NAME: error: TEXT".
std::string infoTable(const CardInfo& info);
// The same readings as one JSON object with a member per section (a reading
// is {"value", "unit", "valid", "means", "why"}, a section's units in its
// "units"; a failed section is {"error": TEXT}), then "summary".
std::string infoJSON(const CardInfo& info);

// A row's value on a -watch line: as it is where it holds no blank, quote,
// "=" or control character or is already a quoted text, else quoted (%q),
// so that every name=value pair ends at the next blank.
std::string watchValue(std::string_view value);
// A row on a -watch line: name=value, or for a failed section
// name.error="TEXT".
std::string watchField(const InfoRow& row);

// One poll of info -watch on one line: the time, then each row as
// watchField writes it, separated by blanks; or one JSON object with "time"
// first.
std::string infoLine(const CardInfo& info, const std::string& time, bool json);

// info [-config FILE] [link flags] [-json]. Every section is read (unless the
// card is found unreachable); those that were read are printed, a failed one
// with its error in its place; the verdict (reads.h) ends the run.
base::Error runInfo(const std::vector<std::string>& args, std::ostream& output);

}  // namespace re300diag
