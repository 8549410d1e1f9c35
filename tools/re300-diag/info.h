// info: everything the client reads, in one table or one JSON object: the
// system information, the user parameters, the power supply, the smoke
// readings and the whole status readings model.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/re300/types.h"

namespace re300diag {

// The records of one info run. A section whose read failed has no record
// and its error in place of it.
template <class T>
using Section = base::Result<T>;
struct CardInfo {
  Section<re300::SystemInfo> system;
  Section<re300::UserParameters> parameters;
  Section<re300::PowerSupply> power;
  Section<std::vector<re300::Reading>> smoke;
  Section<re300::Status> status;

  // The first failed section's error, or none.
  base::Error firstError() const;
};

// One row per reading: "section.name" and its value in words or numbers,
// "invalid" where the reading is not valid. A failed section has one row,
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
// The same readings as one JSON object with a member per section; a reading
// that is not valid is null; a failed section is {"error": TEXT}.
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

// info [-config FILE] [link flags] [-json]. Every section is read; those that
// were read are printed, a failed one with its error in its place, and the
// first failure is the run's error.
base::Error runInfo(const std::vector<std::string>& args, std::ostream& output);

}  // namespace re300diag
