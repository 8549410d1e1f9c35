/*
 * Builds the controller in stages: load the configuration, make the serial link, create the
 * client, then obtain its bench view. The first failure ends the work and is returned as an error.
 */
#include "tools/envobench/controller.h"

#include "internal/config/config.h"
#include "internal/opening/opening.h"
#include "internal/re300/client.h"
#include "internal/re300/serial_transport.h"

namespace envobench {

base::Result<OpenedController> openController(const std::string& configPath) {
  auto cfg = opening::loadConfig(configPath);
  if (!cfg) return std::unexpected(cfg.error());
  return openControllerFrom(*cfg);
}

base::Result<OpenedController> openControllerFrom(const config::Config& cfg) {
  auto link = opening::openSerialLink(cfg);
  if (!link) return std::unexpected(link.error());
  std::shared_ptr<re300::Client> client = re300::New(link->transport, link->options);
  re300::BenchController* bench = client->asBenchController();
  if (bench == nullptr) {
    (void)client->Close();
    return std::unexpected(base::newError("RE300 client does not support bench controls"));
  }
  // The callback holds the transport weakly, so it does not prolong its life. Once the transport
  // is gone, lock gives null and the callback reports no reconnect time.
  std::weak_ptr<re300::SerialTransport> serial = link->transport;
  return OpenedController{client, bench, [serial] {
                            auto t = serial.lock();
                            return t ? t->reconnectDeferredUntil() : std::nullopt;
                          }};
}

}  // namespace envobench
