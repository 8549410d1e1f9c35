/*
 * Turns the stored hand-back records of one card into lines for display. The directory is walked
 * once, a file that does not parse becomes an entry of its own, and a record of the card gives one
 * entry per owed actuator, so one that owes nothing gives none.
 */
#include "internal/handback/summary.h"

#include <fmt/format.h>

#include "internal/handback/process_mark.h"

namespace handback {

namespace {

std::string owedText(const OwedHandBack& a) {
  if (a.kind == ActuatorKind::fan) return "owed debug speed 0";
  return fmt::format("owed closed={} under automatic control", a.closed);
}

}  // namespace

std::vector<RecordSummary> summarizeRecords(const ReachedCard& card, const std::string& dir) {
  if (!holdsRecords(dir)) return {};
  auto stored = listRecords(dir);
  // A failed listing becomes one entry under the directory's own path, since no single file can be
  // named.
  if (!stored) return {RecordSummary{dir, "unreadable", stored.error().text()}};
  std::vector<RecordSummary> out;
  for (const StoredRecord& s : *stored) {
    if (!s.record) {
      out.push_back({s.path, "unreadable", s.record.error().text()});
      continue;
    }
    const Record& r = *s.record;
    if (!ofCard(r, card)) continue;
    const std::string state = isRunning(r.process) ? "running" : "abandoned";
    for (const OwedHandBack& a : r.owed) {
      out.push_back({s.path, state,
                     fmt::format("{} left under manual control by {} (PID {}, started {}) on {}, {}", actuatorName(a),
                                 r.command, r.process.pid, r.process.startedAt, describeCard(r.card, r.link.device),
                                 owedText(a))});
    }
  }
  return out;
}

}  // namespace handback
