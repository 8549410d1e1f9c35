/*
 * Goes from a configuration to an owning handle: load, build the serial link, make the client,
 * check it, wrap it. A load error is returned as it is, while an error from a later step gets the
 * missing-file note. close() and the destructor share closed_, so the client is closed once.
 */
#include "internal/opening/controller.h"

#include <utility>

#include "internal/config/config.h"
#include "internal/opening/opening.h"

namespace opening {

// bench_ must read the member client_, because the parameter is already moved from; this relies on
// client_ being declared before bench_.
Controller::Controller(std::shared_ptr<re300::Client> client, std::shared_ptr<re300::SerialTransport> link)
    : client_(std::move(client)), link_(std::move(link)), bench_(client_->asBenchController()) {}

Controller::~Controller() {
  if (client_ && !closed_) base::ignoreError(client_->Close());
}

base::Error Controller::close() {
  if (closed_) return base::Error();
  // Set before the call, so the destructor does not repeat a close that failed.
  closed_ = true;
  return client_->Close();
}

base::Result<Controller> openController(const std::string& configPath) {
  auto cfg = loadConfig(configPath);
  if (!cfg) return std::unexpected(cfg.error());
  auto card = openControllerFrom(*cfg);
  if (!card) return std::unexpected(withMissingConfigNote(card.error(), configPath));
  return card;
}

base::Result<Controller> openControllerFrom(const config::Config& cfg) {
  auto link = openSerialLink(cfg);
  if (!link) return std::unexpected(link.error());
  std::shared_ptr<re300::Client> client = re300::New(link->transport, link->options);
  // bench() dereferences its pointer unchecked, so a null one is refused here. No handle owns the
  // client yet, hence the explicit Close().
  if (client->asBenchController() == nullptr) {
    base::ignoreError(client->Close());
    return std::unexpected(base::newError("RE300 client does not support bench controls"));
  }
  return Controller(std::move(client), std::move(link->transport));
}

}  // namespace opening
