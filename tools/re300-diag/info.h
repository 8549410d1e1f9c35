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

// The records of one info run.
struct CardInfo {
  re300::SystemInfo system;
  re300::UserParameters parameters;
  re300::PowerSupply power;
  std::vector<re300::Reading> smoke;
  re300::Status status;
};

// One row per reading: "section.name" and its value in words or numbers,
// "invalid" where the reading is not valid.
struct InfoRow {
  std::string name;
  std::string value;
};
std::vector<InfoRow> infoRows(const CardInfo& info);

// The table: names padded to one column, a line per row.
std::string infoTable(const CardInfo& info);
// The same readings as one JSON object with a member per section; a reading
// that is not valid is null.
std::string infoJSON(const CardInfo& info);

// info -config FILE [-json]. Any failed read fails the whole run, with the
// read's error and nothing printed.
base::Error runInfo(const std::vector<std::string>& args, std::ostream& output);

}  // namespace re300diag
