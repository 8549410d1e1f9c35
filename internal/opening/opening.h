// Opening the card named by a -config file, shared by the programs: the
// configuration is loaded and validated as the agent does, its re300 section
// must select the serial link, and the serial transport and the client options
// are made from it. Nothing is sent and no port is opened here; the transport
// opens its port at the first exchange.
//
// Both programs hold what they open as the card's link handle (link.h):
// envobench as a Controller (controller.h), re300-diag as a ReadOnlyLink,
// whose client never offers the bench controls.
#pragma once

#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/opening/link.h"
#include "internal/re300/client.h"
#include "internal/re300/frame_trace.h"
#include "internal/re300/serial_transport.h"

namespace config {
struct Config;
struct RE300Config;
}  // namespace config

namespace re300 {
class FrameTrace;
}  // namespace re300

namespace opening {

// Loads and validates the configuration at configPath (used untrimmed; a
// blank path gives "-config is required").
base::Result<config::Config> loadConfig(const std::string& configPath);

// A -config path that names no file loads the agent's defaults (re300.mode
// "mock"), so the opening then fails with a message that does not say why.
// err with one more line naming the missing file when configPath names
// none; err unchanged otherwise.
base::Error withMissingConfigNote(base::Error err, const std::string& configPath);

// The serial transport of cfg's re300 section and the client options that go
// with it (address, time limit, and a logger that drops everything: the
// programs print no log lines). re300.mode must be "serial".
//
// The transport records its frames through tap; without one, through a
// frame trace appended to the file the environment variable ENVOBENCH_TRACE
// names, when it names one (a file that cannot be opened is an error).
struct SerialLink {
  std::shared_ptr<re300::SerialTransport> transport;
  re300::Options options;
  // The trace named by ENVOBENCH_TRACE, when one was opened here.
  std::shared_ptr<re300::FrameTrace> trace{};
};
base::Result<SerialLink> openSerialLink(const config::Config& cfg, std::shared_ptr<re300::WireTap> tap = nullptr);

// The USB selectors of r as one text, "VID:PID" or "VID:PID:SERIAL"; empty
// when r names none.
std::string usbSelectors(const config::RE300Config& r);

// Where r looks for the card, as a technician would check it: the USB
// selectors as "USB VID:PID[:SERIAL]" when it names any, its port otherwise.
std::string portWords(const config::RE300Config& r);

// How the frame trace's run record states the link of r.
re300::TraceLink traceLink(const config::RE300Config& r);

// The environment variable that names the frame trace file.
inline constexpr const char* traceVariable = "ENVOBENCH_TRACE";

// The read-only link of cfg (its frames recorded through tap, as
// openSerialLink does).
base::Result<ReadOnlyLink> openReadOnlyFrom(const config::Config& cfg, std::shared_ptr<re300::WireTap> tap = nullptr);

}  // namespace opening
