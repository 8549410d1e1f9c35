#include "tools/envobench/controller.h"

#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/base/quote.h"
#include "internal/config/config.h"
#include "internal/config/text.h"
#include "internal/re300/client.h"
#include "internal/re300/serial_transport.h"

namespace envobench {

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
  o.Logger = log;
  return o;
}

}  // namespace

base::Result<openedController> openController(const std::string& configPath) {
  if (config::isBlank(configPath)) return std::unexpected(base::newError("-config is required"));
  auto cfg = config::Load(configPath);
  if (!cfg) return std::unexpected(cfg.error());
  return openControllerFrom(*cfg);
}

base::Result<openedController> openControllerFrom(const config::Config& cfg) {
  const config::RE300Config& r = cfg.RE300;
  if (r.Mode != config::ModeSerial) {
    return std::unexpected(base::newError(fmt::format("re300.mode must be {}", base::quote(config::ModeSerial))));
  }
  // The transport's and the exchange's diagnostics are dropped unformatted:
  // the tool prints no log lines.
  const base::Logger log = base::discardLogger();
  auto transport = re300::NewSerialTransport(serialOptions(r, log));
  if (!transport) return std::unexpected(transport.error());
  std::shared_ptr<re300::Client> client =
      re300::New(*transport, re300::Options{.Address = r.Address, .Timeout = r.Timeout.D(), .Logger = log});
  re300::BenchController* bench = client->asBenchController();
  if (bench == nullptr) {
    (void)client->Close();
    return std::unexpected(base::newError("RE300 client does not support bench controls"));
  }
  return openedController{client, bench};
}

}  // namespace envobench
