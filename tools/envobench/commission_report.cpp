/*
 * Puts a commission record into its written forms: verdict words, closing line, exit status, JSON
 * document and file name. The verdict words and closing line also serve the HTML page, so both
 * reports agree. reportJSON copies exitStatus from the record instead of working it out, so the
 * caller must set it before the document is written. The record itself is never changed here.
 */
#include "tools/envobench/commission_report.h"

#include <array>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace envobench {

namespace {

using nlohmann::ordered_json;

// Must follow the declaration order of Verdict, with passed first: closingLine counts by enum
// value and looks up the name at the same index. A new verdict needs an entry here, which also
// enlarges the counts.
constexpr std::array<Verdict, 5> verdictOrder = {Verdict::passed, Verdict::failed, Verdict::skipped,
                                                 Verdict::notChecked, Verdict::notRun};

}  // namespace

std::string utcText(WallTime t) {
  const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(t);
  // floor, unlike a truncating cast, leaves a remainder of 0 to 999 even before 1970: -1 ms
  // becomes second -1 plus 999 ms.
  const auto s = std::chrono::floor<std::chrono::seconds>(ms);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", s, (ms - s).count());
}

namespace {

std::string utc(WallTime t) { return utcText(t); }

ordered_json optionalFloat(const std::optional<float>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// A missing reading stays in the array as null, so an entry's index still tells the fan, and null
// can't be mistaken for 0 rpm.
ordered_json floats(const std::vector<std::optional<float>>& vs) {
  ordered_json a = ordered_json::array();
  for (const auto& v : vs) a.push_back(optionalFloat(v));
  return a;
}

std::string jsonVerdict(Verdict v) {
  std::string s(verdictName(v));
  for (char& c : s) {
    if (c == ' ') c = '_';
  }
  return s;
}

}  // namespace

std::string_view verdictName(Verdict v) {
  // Without a default case, compilers that warn about switches can report an enumerator left out.
  // The return below covers values outside the enum.
  switch (v) {
    case Verdict::passed: return "passed";
    case Verdict::failed: return "failed";
    case Verdict::skipped: return "skipped";
    case Verdict::notChecked: return "not checked";
    case Verdict::notRun: return "not run";
  }
  return "not run";
}

std::string closingLine(const CommissionReport& r) {
  std::array<int, verdictOrder.size()> counts{};
  for (const StepResult& s : r.steps) ++counts[static_cast<std::size_t>(s.verdict)];
  std::string line = fmt::format("commission: {} of {} steps passed", counts[0], r.steps.size());
  // Starts at 1 because passed is already in the opening words, where it appears even at zero: no
  // steps gives "0 of 0 steps passed".
  for (std::size_t i = 1; i < verdictOrder.size(); ++i) {
    if (counts[i] > 0) line += fmt::format(", {} {}", counts[i], verdictName(verdictOrder[i]));
  }
  if (r.interrupted) line += " (interrupted)";
  return line;
}

int commissionExitStatus(const CommissionReport& r) {
  if (r.interrupted || !r.stopped.empty()) return 1;
  for (const StepResult& s : r.steps) {
    // Skipped and not checked steps don't fail the run; a step that never ran does.
    if (s.verdict == Verdict::failed || s.verdict == Verdict::notRun) return 1;
  }
  return 0;
}

std::string reportJSON(const CommissionReport& r) {
  ordered_json steps = ordered_json::array();
  for (const StepResult& s : r.steps) {
    ordered_json step = {{"name", s.name}, {"verdict", jsonVerdict(s.verdict)}, {"figures", s.figures}};
    // A default time marks a step whose time was never set. It is written as null, since it would
    // otherwise read as a date in 1970.
    step["start"] = s.start == WallTime{} ? ordered_json(nullptr) : ordered_json(utc(s.start));
    step["end"] = s.end == WallTime{} ? ordered_json(nullptr) : ordered_json(utc(s.end));
    steps.push_back(std::move(step));
  }
  ordered_json curve = ordered_json::array();
  for (const CurveRow& c : r.curve) {
    curve.push_back({{"percent", c.percent}, {"seconds", c.seconds}, {"rpm", floats(c.rpm)}, {"drive", floats(c.drive)}});
  }
  ordered_json transitions = ordered_json::array();
  for (const InputTransition& t : r.transitions) {
    transitions.push_back({{"step", t.step}, {"input", t.input}, {"from", t.from}, {"to", t.to}, {"at", utc(t.at)}});
  }
  const ordered_json doc = {
      {"format", "envobench-commission"},
      {"format_version", 1},
      {"program_version", r.version},
      {"host", r.host},
      {"totem", r.totem},
      {"card",
       {{"device_name", r.cardName},
        {"identity", r.cardIdentity},
        {"parameter_version", r.parameterVersion},
        {"compiled", r.compiled}}},
      {"start", utc(r.start)},
      {"end", utc(r.end)},
      {"interrupted", r.interrupted},
      {"stopped", r.stopped},
      {"steps", std::move(steps)},
      {"fan_curve", std::move(curve)},
      {"input_transitions", std::move(transitions)},
      {"summary", closingLine(r)},
      {"exit_status", r.exitStatus},
  };
  // The ordered type keeps the keys in the order written above. dump throws if a string isn't
  // valid UTF-8.
  return doc.dump(2) + "\n";
}

std::string reportStem(const std::string& totem, WallTime start) {
  std::string name;
  for (char c : totem) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
    name += keep ? c : '_';
  }
  // A leading dot would give a name such as ".." and an empty totem would leave a gap; they become
  // "_.." and "_". Replacement goes byte by byte, so "totem <17>" becomes "totem__17_".
  if (name.empty() || name.front() == '.') name.insert(name.begin(), '_');
  const auto s = std::chrono::time_point_cast<std::chrono::seconds>(start);
  return fmt::format("commission-{}-{:%Y%m%dT%H%M%S}Z", name, s);
}

}  // namespace envobench
