// Opening the controller named by -config: the RE300 client over the serial
// transport of the configuration's re300 section, seen both as the reading
// Client and as its BenchController. Nothing is sent and no port is opened
// here; the transport opens its port at the first exchange.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/base/error.h"

namespace config {
struct Config;
}  // namespace config

namespace re300 {
class Client;
class BenchController;
}  // namespace re300

namespace envobench {

struct OpenedController {
  std::shared_ptr<re300::Client> client;
  // The same object as client; lives as long as client.
  re300::BenchController* bench = nullptr;
  // When the serial transport may next try the port: a point in time while
  // it is inside its reconnect delay, nothing otherwise.
  std::function<std::optional<std::chrono::system_clock::time_point>()> reconnectAt;
};

// Loads and validates the configuration at configPath (used untrimmed; a
// blank path gives "-config is required") and opens the controller from it.
base::Result<OpenedController> openController(const std::string& configPath);

// The controller of an already loaded configuration: re300.mode must be
// "serial", the serial settings must suit the transport, and the client must
// offer the bench controls.
base::Result<OpenedController> openControllerFrom(const config::Config& cfg);

}  // namespace envobench
