/*
 * Turns a configuration into an opened handle. openSerialLink does the shared part: it checks the
 * mode, maps the settings, opens a frame trace if one is asked for and makes the transport; the
 * read-only and bench openings then wrap its result in their own client and handle. A failing step
 * ends the opening with its error, and openController, which works from a path, adds the
 * missing-file note to it.
 */
#include "internal/opening/opening.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/base/quote.h"
#include "internal/config/config.h"
#include "internal/config/text.h"
#include "internal/opening/controller.h"
#include "internal/re300/read_only_client.h"
#include "internal/re300/frame_trace.h"
#include "internal/re300/serial_transport.h"

namespace opening {

namespace {

re300::SerialOptions serialOptions(const config::RE300Config& r, const base::Logger& log) {
  re300::SerialOptions o;
  o.Port = r.Port;
  o.USBVID = r.USBVID;
  o.USBPID = r.USBPID;
  o.USBSerialNumber = r.USBSerialNumber;
  o.BaudRate = r.Baud;
  o.DataBits = r.DataBits;
  o.Parity = r.Parity;
  o.StopBits = r.StopBits;
  o.ReadTimeout = r.ReadTimeout.D();
  o.ReconnectDelay = r.ReconnectDelay.D();
  // A write is bounded by the client's time limit, as its exchange is.
  o.WriteTimeout = r.Timeout.D() == base::Duration::zero() ? re300::defaultTimeout : r.Timeout.D();
  o.Logger = log;
  return o;
}

}  // namespace

base::Result<config::Config> loadConfig(const std::string& configPath) {
  if (config::isBlank(configPath)) return std::unexpected(base::newError("-config is required"));
  return config::Load(configPath);
}

base::Error withMissingConfigNote(base::Error err, const std::string& configPath) {
  struct stat st {};
  // The order matters: errno is read only after stat has failed. ENOENT alone earns the note, so a
  // file that exists but cannot be examined leaves err as it was.
  if (!err || config::isBlank(configPath) || ::stat(configPath.c_str(), &st) == 0 || errno != ENOENT) return err;
  return base::join(err, base::newError(fmt::format("config {} was not found: the agent's defaults were used",
                                                    configPath)));
}

std::string usbSelectors(const config::RE300Config& r) {
  if (r.USBVID.empty() && r.USBPID.empty() && r.USBSerialNumber.empty()) return "";
  // The colons stay when a part is empty, so a serial number A1 alone gives ::A1 and cannot be
  // taken for a vendor ID.
  std::string usb = r.USBVID + ":" + r.USBPID;
  if (!r.USBSerialNumber.empty()) usb += ":" + r.USBSerialNumber;
  return usb;
}

std::string portWords(const config::RE300Config& r) {
  const std::string usb = usbSelectors(r);
  return usb.empty() ? r.Port : "USB " + usb;
}

re300::TraceLink traceLink(const config::RE300Config& r) {
  re300::TraceLink link{
      .port = r.Port, .usb = usbSelectors(r), .baud = r.Baud, .address = r.Address, .timeout = r.Timeout.D()};
  // The same fallback as for WriteTimeout, so a configured timeout of zero is recorded as the
  // default limit and not as 0.
  if (link.timeout == base::Duration::zero()) link.timeout = re300::defaultTimeout;
  return link;
}

base::Result<SerialLink> openSerialLink(const config::Config& cfg, std::shared_ptr<re300::WireTap> tap) {
  const config::RE300Config& r = cfg.RE300;
  // Checked first, so a refused mode opens no trace file.
  if (r.Mode != config::ModeSerial) {
    return std::unexpected(base::newError(fmt::format("re300.mode must be {}", base::quote(config::ModeSerial))));
  }
  // The transport's and the exchange's diagnostics are dropped unformatted:
  // the tools print no log lines.
  const base::Logger log = base::discardLogger();
  re300::SerialOptions options = serialOptions(r, log);
  options.Tap = std::move(tap);
  std::shared_ptr<re300::FrameTrace> opened;
  // A caller's tap wins: the environment variable is not consulted then, and the returned trace
  // stays null.
  if (!options.Tap) {
    const char* path = std::getenv(traceVariable);
    if (path != nullptr && *path != '\0') {
      auto trace = re300::FrameTrace::open(path, traceLink(r));
      if (!trace) return std::unexpected(base::wrap(trace.error(), traceVariable));
      opened = *trace;
      // One trace object is shared: the transport writes its frames to it, and the handle keeps it
      // to record the command's outcome.
      options.Tap = opened;
    }
  }
  auto transport = re300::NewSerialTransport(std::move(options));
  if (!transport) return std::unexpected(transport.error());
  return SerialLink{*transport, re300::Options{.Address = r.Address, .Timeout = r.Timeout.D(), .Logger = log},
                    std::move(opened)};
}

base::Result<ReadOnlyLink> openReadOnlyFrom(const config::Config& cfg, std::shared_ptr<re300::WireTap> tap) {
  auto link = openSerialLink(cfg, std::move(tap));
  if (!link) return std::unexpected(link.error());
  return ReadOnlyLink(re300::NewReadOnly(link->transport, link->options), link->transport, std::move(link->trace));
}

base::Result<Controller> openController(const std::string& configPath) {
  auto cfg = loadConfig(configPath);
  if (!cfg) return std::unexpected(cfg.error());
  auto card = openControllerFrom(*cfg);
  if (!card) return std::unexpected(withMissingConfigNote(card.error(), configPath));
  return card;
}

base::Result<Controller> openControllerFrom(const config::Config& cfg, const NewClient& newClient) {
  auto link = openSerialLink(cfg);
  if (!link) return std::unexpected(link.error());
  std::shared_ptr<re300::Client> client = newClient(link->transport, link->options);
  if (client->asBenchController() == nullptr) {
    // The client is closed here because no handle exists yet that would do it.
    base::ignoreError(client->Close());
    return std::unexpected(base::newError("RE300 client does not support bench controls"));
  }
  // The settings are copied, because openController's configuration is a local that is gone once
  // it returns.
  return Controller(std::move(client), std::move(link->transport), std::move(link->trace),
                    std::make_shared<const config::RE300Config>(cfg.RE300));
}

}  // namespace opening
