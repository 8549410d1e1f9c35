// The bench's opening of the card named by -config: the RE300 client over the
// serial transport of the configuration's re300 section, seen both as the
// reading Client and as its BenchController. Nothing is sent and no port is
// opened here; the transport opens its port at the first exchange.
//
// The opened controller is a handle: destroying it closes the client, and
// with it the serial port, so every way out of a command closes the card
// after whatever the command did last.
#pragma once

#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/re300/client.h"
#include "internal/re300/serial_transport.h"

namespace config {
struct Config;
}  // namespace config

namespace opening {

class Controller {
 public:
  Controller(std::shared_ptr<re300::Client> client, std::shared_ptr<re300::SerialTransport> link);
  // Closes the client; a failing close has nothing left to report to.
  ~Controller();
  Controller(Controller&&) = default;
  Controller& operator=(Controller&&) = delete;
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  re300::Client& client() const { return *client_; }
  // The same object as client().
  re300::BenchController& bench() const { return *bench_; }
  // The same object as client() when it offers the allowlisted reads.
  re300::ReadOnlyDiagnosticCaller* diagnostics() const { return client_->asDiagnosticCaller(); }
  // Lets the next exchange open the port at once, inside the transport's
  // reconnect delay: a hand-back of an actuator must not wait for the pacing
  // that the delay gives a poller.
  void reconnectNow() const { link_->reconnectNow(); }
  // Closes now; the handle's destructor then has nothing left to do.
  base::Error close();

 private:
  std::shared_ptr<re300::Client> client_;
  std::shared_ptr<re300::SerialTransport> link_;
  re300::BenchController* bench_ = nullptr;
  bool closed_ = false;
};

// Loads and validates the configuration at configPath (used untrimmed; a
// blank path gives "-config is required") and opens the controller from it;
// a failure notes a missing file (withMissingConfigNote).
base::Result<Controller> openController(const std::string& configPath);

// The controller of an already loaded configuration: re300.mode must be
// "serial", the serial settings must suit the transport, and the client must
// offer the bench controls ("RE300 client does not support bench controls").
base::Result<Controller> openControllerFrom(const config::Config& cfg);

}  // namespace opening
