/*
 * Walks the fixed allowlist once the arguments have parsed and looks up two names for each
 * identifier, writing text rows as it goes but holding JSON entries back until the array is
 * complete.
 */
#include "tools/re300-diag/list.h"

#include <fmt/format.h>

#include "internal/base/flags.h"
#include "internal/base/number_form.h"
#include "internal/re300/catalogue.h"
#include "internal/re300/command_ids.h"
#include "tools/re300-diag/json.h"
#include "tools/re300-diag/options.h"

namespace re300diag {

base::Error runList(const std::vector<std::string>& args, std::ostream& output) {
  bool json = false;
  base::FlagSet fs("list");
  fs.boolVar(&json, "json", false, "print JSON instead of text");
  std::vector<std::string> positional;
  if (base::Error err = parseInterspersed(fs, args, positional)) return err;
  if (base::Error err = base::unexpectedArguments(positional)) return err;
  Json entries = Json::array();
  for (std::int32_t pid : re300::diagnosticReadOnlyPIDs) {
    // Names only: listing builds no descriptor.
    const std::string_view req = re300::messageNameForPID(pid);
    const std::string_view resp = re300::responseNameForRequest(pid);
    // Both lookups must succeed: an identifier with only one of the two names is listed as having
    // no schema message.
    const bool named = !req.empty() && !resp.empty();
    if (!json) {
      output << (named ? fmt::format("{} {} {}\n", pid, req, resp) : fmt::format("{} (no schema message)\n", pid));
      continue;
    }
    Json e = Json::object();
    e.set("pid", Json::integer(pid));
    // A default-built Json is null, so both keys are present in each object even without names.
    e.set("request", named ? Json::text(req) : Json());
    e.set("response", named ? Json::text(resp) : Json());
    entries.push(std::move(e));
  }
  if (json) output << entries.dump() << "\n";
  return base::Error();
}

}  // namespace re300diag
