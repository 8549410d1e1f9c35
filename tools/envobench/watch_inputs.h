// watch-inputs: polls the card's inputs at a fixed pause and prints a CSV line
// per poll until interrupted.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/re300/client.h"
#include "internal/re300/types.h"
#include "tools/envobench/command.h"

namespace com::protobuf::gen {
class GetSlaveShareResponse;
}  // namespace com::protobuf::gen

namespace envobench {

struct WatchInputsOptions {
  std::string configPath;
  base::Duration interval = std::chrono::seconds(1);
};

// The command line of watch-inputs: no positional arguments, -interval within
// 100ms..1m.
base::Result<WatchInputsOptions> parseWatchInputsFlags(const std::vector<std::string>& args);

// The command's body: checks the diagnostic capability and watches until
// the first SIGINT or SIGTERM cancels the dispatcher's context.
base::Error runWatchInputs(CommandRun& run, const WatchInputsOptions& o);

inline constexpr std::string_view watchHeader =
    "timestamp,opendoor_p18,glass_p16,rain_p19,lum1_p15,lum2_p14,lum_adj_p13,ds18b20_p8_c\n";

// The data line of one poll: the timestamp, then the doors, glasses and rain
// lists, both luminances, the external control and the DS18B20 probe
// (temperature channel 1), as reported, whatever their valid flags.
std::string watchLine(std::string_view timestamp, const re300::Status& s,
                      const com::protobuf::gen::GetSlaveShareResponse& share);

// The line of a failed poll: timestamp, ERROR, the error text quoted, and an
// empty fourth field.
std::string watchErrorLine(std::string_view timestamp, const base::Error& err);

// One poll: the status read (its error wrapped as "read PID 68 status: ...")
// and the share read for the rain inputs (its error unchanged); the data line
// stamped when both have completed.
base::Result<std::string> pollInputs(const base::Context& ctx, re300::Client& client,
                                     re300::ReadOnlyDiagnosticCaller& diag);

// The watch over an opened controller: the header, then a poll, a pause of
// interval measured from the poll's end, and so on until ctx is cancelled,
// which ends the watch without an error and without a line for a poll cut
// short. A failed poll prints its error line and the watch goes on. Every
// line is flushed; an output that fails ends the watch with its error
// ("write output: <reason>"), since nothing it prints would be seen.
base::Error watchInputs(const base::Context& ctx, re300::Client& client, re300::ReadOnlyDiagnosticCaller& diag,
                 base::Duration interval, std::ostream& output);

// The local wall clock now, in timestamp form.
std::string watchTimestamp();

}  // namespace envobench
