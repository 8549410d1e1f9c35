// The bench's opening of the card named by -config: the RE300 client over the
// serial transport of the configuration's re300 section, seen both as the
// reading Client and as its BenchController. Nothing is sent and no port is
// opened here; the transport opens its port at the first exchange.
//
// The opened controller is the card's link handle (link.h): destroying it
// closes the client, and with it the serial port.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/opening/link.h"
#include "internal/re300/client.h"
#include "internal/re300/serial_transport.h"

namespace re300 {
class FrameTrace;
}  // namespace re300

namespace config {
struct Config;
struct RE300Config;
}  // namespace config

namespace opening {

class Controller : public Link {
 public:
  // client must offer the bench controls.
  Controller(std::shared_ptr<re300::Client> client, std::shared_ptr<re300::SerialTransport> transport,
             std::shared_ptr<re300::FrameTrace> trace = nullptr,
             std::shared_ptr<const config::RE300Config> settings = nullptr);

  // The same object as client().
  re300::BenchController& bench() const { return *bench_; }
  // The re300 section the controller was opened from (none in tests that
  // build one by hand): what a hand-back record keeps of the link.
  const config::RE300Config* settings() const { return settings_.get(); }

 private:
  re300::BenchController* bench_;
  std::shared_ptr<const config::RE300Config> settings_;
};

// Loads and validates the configuration at configPath (used untrimmed; a
// blank path gives "-config is required") and opens the controller from it;
// a failure notes a missing file (withMissingConfigNote).
base::Result<Controller> openController(const std::string& configPath);

// How the controller's client is made over the serial transport: re300::New,
// whose client offers the bench controls; a test gives one without them.
using NewClient = std::function<std::shared_ptr<re300::Client>(std::shared_ptr<re300::Transport>, re300::Options)>;

// The controller of an already loaded configuration: re300.mode must be
// "serial", the serial settings must suit the transport, and the client must
// offer the bench controls ("RE300 client does not support bench controls").
base::Result<Controller> openControllerFrom(const config::Config& cfg, const NewClient& newClient = re300::New);

}  // namespace opening
