#include "tools/envobench/status.h"

#include <fmt/format.h>

#include "internal/base/flags.h"
#include "internal/base/number_form.h"
#include "internal/re300/client.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/format.h"

namespace envobench {

base::Result<StatusOptions> parseStatusFlags(const std::vector<std::string>& args) {
  base::FlagSet fs("status");
  auto common = addCommon(fs);
  if (base::Error err = parseCommandLine(fs, args)) return std::unexpected(err);
  return StatusOptions{common->configPath};
}

base::Error printStatus(const base::Context& ctx, re300::Client& client, std::ostream& output) {
  auto status = client.Status(ctx);
  if (!status) return status.error();
  const std::vector<float> rpm = readingValues(status->FanSpeed);
  output << fmt::format("status: relay_power={} relay_heater={} fan_rpm={} fan_pwm={}\n",
                        relayValue(status->RelayDrive, re300::RelayPowerIndex),
                        relayValue(status->RelayDrive, re300::RelayHeaterIndex), base::listForm(rpm),
                        base::listForm(status->FanPWM));
  // Shown at once, also when the output is a pipe: the commands that print
  // status lines go on to wait.
  output.flush();
  return base::Error();
}

base::Result<ParsedCommand> parseStatus(const std::vector<std::string>& args) {
  auto opts = parseStatusFlags(args);
  if (!opts) return std::unexpected(opts.error());
  return ParsedCommand{opts->configPath, runStatus};
}

base::Error runStatus(CommandRun& run) { return printStatus(run.context, run.card.client(), run.output); }

}  // namespace envobench
