/*
 * Turns a run's counts into its summary line, its JSON object and its exit status, and lets an
 * error carry an exit status of its own. That status sits in a wrapper around the error, where
 * exitStatusOf finds it again, even under later wraps.
 */
#include "tools/re300-diag/verdict.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace re300diag {

namespace {

// Passing on the cause's text keeps the message unchanged, and listing the cause in causes() lets
// base::errorIs still match the original error.
class ExitStatus final : public base::ErrorValue {
 public:
  ExitStatus(base::Error cause, int status) : cause_(std::move(cause)), status_(status) {}
  std::string text() const override { return cause_.text(); }
  std::vector<base::Error> causes() const override { return {cause_}; }
  int status() const { return status_; }

 private:
  base::Error cause_;
  int status_;
};

}  // namespace

std::string Tally::summary() const {
  std::string out = fmt::format("{} read{}: {} answered", planned, planned == 1 ? "" : "s", answered);
  if (refused > 0) out += fmt::format(", {} refused", refused);
  if (failed > 0) out += fmt::format(", {} failed", failed);
  if (notRead > 0) out += fmt::format(", {} not read", notRead);
  if (skipped > 0) out += fmt::format(", {} skipped ({})", skipped, fmt::join(skippedRequests, ", "));
  return out;
}

// Each condition has its own bit, so none hides another: a failed read on an unreachable card
// gives 4 | 2 = 6.
int Tally::exitStatus() const {
  return (failed > 0 ? exitSomeFailed : 0) | (unreachable ? exitUnreachable : 0) | (busy ? exitPortBusy : 0);
}

Json tallyJson(const Tally& t) {
  Json requests = Json::array();
  for (const std::string& r : t.skippedRequests) requests.push(Json::text(r));
  return Json::object()
      .set("reads", Json::integer(t.planned))
      .set("answered", Json::integer(t.answered))
      .set("refused", Json::integer(t.refused))
      .set("failed", Json::integer(t.failed))
      .set("not_read", Json::integer(t.notRead))
      .set("unreachable", Json::boolean(t.unreachable))
      .set("skipped", Json::integer(t.skipped))
      .set("skipped_requests", requests)
      .set("port_busy", Json::boolean(t.busy));
}

// No error must stay no error, as a wrapper here would turn success into failure.
base::Error withExitStatus(const base::Error& err, int status) {
  if (!err) return err;
  return base::makeError<ExitStatus>(err, status);
}

int exitStatusOf(const base::Error& err) {
  if (!err) return 0;
  if (const auto* s = base::errorAs<ExitStatus>(err)) return s->status();
  return exitFailure;
}

}  // namespace re300diag
