/*
 * Polls the card's inputs in a loop and writes each result as a CSV line. runWatchInputs obtains
 * the diagnostic caller and hands over to watchInputs, which writes the header and then alternates
 * pollInputs with a pause. Each poll joins two reads, the status and the share response, into one
 * line. A failed poll becomes an error line, while a failed write ends the loop.
 */
#include "tools/envobench/watch_inputs.h"

#include <span>

#include <fmt/format.h>

#include "internal/base/flags.h"
#include "internal/base/output.h"
#include "internal/base/quote.h"
#include "internal/base/timestamp.h"
#include "internal/re300/command_ids.h"
#include "proto/re300/re300.pb.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/format.h"

namespace envobench {

namespace {

using namespace std::chrono_literals;
namespace gen = com::protobuf::gen;

// Both ends are allowed: exactly 100ms and exactly 1m pass.
base::Error checkWatchInputs(const WatchInputsOptions& o) {
  if (o.interval < 100ms || o.interval > 1min) return base::newError("-interval must be between 100ms and 1m");
  return base::Error();
}

// Writes one line and sees it through: the output's failure, if any.
base::Error writeLine(std::ostream& output, std::string_view line) {
  output.write(line.data(), static_cast<std::streamsize>(line.size()));
  return base::checkOutput(output);
}

}  // namespace

base::Result<WatchInputsOptions> parseWatchInputsFlags(const std::vector<std::string>& args) {
  base::FlagSet fs("watch-inputs");
  auto common = addCommon(fs);
  WatchInputsOptions o;
  // The flag writes straight into o.interval, so the one second set by the struct stands when
  // -interval is absent. The range check and the copy of configPath must follow parsing, which
  // fills in both values.
  fs.durationVar(&o.interval, "interval", "poll interval");
  if (base::Error err = parseCommandLine(fs, args)) return std::unexpected(err);
  if (base::Error err = checkWatchInputs(o)) return std::unexpected(err);
  o.configPath = common->configPath;
  return o;
}

std::string watchTimestamp() {
  return base::formatLocalTimestamp(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::string watchLine(std::string_view timestamp, const re300::Status& s, const gen::GetSlaveShareResponse& share) {
  // The span points into the message's own storage without copying, so it is valid only while
  // `share` lives unchanged. An empty list gives an empty field.
  const std::span<const float> rain(share.rain().data(), static_cast<std::size_t>(share.rain().size()));
  // The order of the arguments must match the columns of watchHeader. List elements are joined
  // with "|", so doors 0 and 1 print as 0|1, and an index beyond the end of a list leaves its
  // field empty.
  return fmt::format("{},{},{},{},{},{},{},{}\n", timestamp, readingSlice(s.Door), readingSlice(s.Glass),
                     floatSlice(rain), readingValue(s.Luminance, 0), readingValue(s.Luminance, 1),
                     readingValue(s.ExternControl, 0), readingValue(s.Temperature, 1));
}

std::string watchErrorLine(std::string_view timestamp, const base::Error& err) {
  // Quoting turns a line feed into \n and a quote mark into \", so an error text of several lines
  // still takes one output line.
  return fmt::format("{},ERROR,{},\n", timestamp, base::quote(err.text()));
}

base::Result<std::string> pollInputs(const base::Context& ctx, re300::Client& client,
                                     re300::ReadOnlyDiagnosticCaller& diag) {
  // A failed status read returns here, before the share request is sent.
  auto status = client.Status(ctx);
  if (!status) return std::unexpected(base::wrap(status.error(), "read PID 68 status"));
  gen::GetSlaveShareRequest req;
  // The share query is answered for address 0 whatever the card's own address.
  req.set_address(0);
  gen::GetSlaveShareResponse share;
  if (base::Error err = diag.DiagnosticRead(ctx, re300::PIDGetSlaveShare, req, share)) {
    return std::unexpected(err);
  }
  return watchLine(watchTimestamp(), *status, share);
}

base::Error watchInputs(const base::Context& ctx, re300::Client& client, re300::ReadOnlyDiagnosticCaller& diag,
                        base::Duration interval, std::ostream& output) {
  if (base::Error err = writeLine(output, watchHeader)) return err;
  while (true) {
    auto line = pollInputs(ctx, client, diag);
    // Cancellation is looked at only when the poll failed. A poll that succeeds just as the signal
    // arrives still has its line written, and the pause below then ends the watch.
    if (!line) {
      // A poll cut short by a signal ends the watch without a line.
      if (ctx.done()) return base::Error();
      // The error line is built from line.error() before the assignment turns `line` into a value,
      // so both outcomes share the write below.
      line = watchErrorLine(watchTimestamp(), line.error());
    }
    if (base::Error err = writeLine(output, *line)) return err;
    // A true result means the context was cancelled, which cuts the pause short.
    if (ctx.sleepFor(interval)) return base::Error();
  }
}

base::Error runWatchInputs(CommandRun& run, const WatchInputsOptions& o) {
  re300::ReadOnlyDiagnosticCaller* diag = run.card.diagnostics();
  // Checked before watchInputs runs, so a client without diagnostics yields an error and no
  // header.
  if (diag == nullptr) return base::newError("RE300 client does not expose read-only diagnostics");
  return watchInputs(run.context, run.card.client(), *diag, o.interval, run.output);
}

}  // namespace envobench
