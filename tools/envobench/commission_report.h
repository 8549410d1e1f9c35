// What a commission found, step by step, and its report: the record the
// steps fill in, the closing line, and the JSON document (its schema is
// docs/commission-report.schema.json).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace envobench {

enum class Verdict { passed, failed, skipped, notChecked, notRun };

// "passed", "failed", "skipped", "not checked", "not run".
std::string_view verdictName(Verdict v);

using WallTime = std::chrono::system_clock::time_point;

// A time as the report writes it: UTC to the millisecond,
// "2027-01-03T20:44:15.968Z".
std::string utcText(WallTime t);

struct StepResult {
  std::string name;
  Verdict verdict = Verdict::notRun;
  // The figures that passed or failed it, or why it was skipped or not
  // checked.
  std::string figures;
  WallTime start{};
  WallTime end{};
};

// One row of the fan curve: the drive asked for and what the card showed.
struct CurveRow {
  int percent = 0;
  double seconds = 0;  // since the curve's first step
  std::vector<std::optional<float>> rpm;    // per fan; nothing when not reported
  std::vector<std::optional<float>> drive;  // per fan
};

// An input seen changing during a person's step.
struct InputTransition {
  std::string step;
  std::string input;
  std::string from;
  std::string to;
  WallTime at{};
};

struct CommissionReport {
  std::string version;  // the program's
  std::string host;
  std::string totem;  // the configuration's totem_id
  std::string cardName;
  std::string cardIdentity;  // hex
  std::string parameterVersion;
  std::string compiled;
  WallTime start{};
  WallTime end{};
  std::vector<StepResult> steps;
  std::vector<CurveRow> curve;
  std::vector<InputTransition> transitions;
  bool interrupted = false;
  // Why the steps after one were not run (interrupted, the card gone); empty
  // when every step ran.
  std::string stopped;
  int exitStatus = 0;
};

// "commission: 9 of 12 steps passed, 1 failed, 2 not checked": the steps
// passed of all, then each other verdict that occurred, in verdict order.
std::string closingLine(const CommissionReport& r);

// 0 when every step that was checked passed and the run was not cut short.
int commissionExitStatus(const CommissionReport& r);

// The JSON report, format version 1.
std::string reportJSON(const CommissionReport& r);

// The report's file name without its extension: commission-TOTEM-YYYYMMDDTHHMMSSZ,
// the totem's name reduced to letters, digits, '-', '_' and '.'.
std::string reportStem(const std::string& totem, WallTime start);

}  // namespace envobench
