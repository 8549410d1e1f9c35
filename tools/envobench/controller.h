// Opening the controller named by -config: the RE300 client, seen both as the
// reading Client and as its BenchController.
#pragma once

#include <memory>
#include <string>

#include "internal/base/error.h"

namespace re300 {
class Client;
class BenchController;
}  // namespace re300

namespace envobench {

struct openedController {
  std::shared_ptr<re300::Client> client;
  // The same object as client; lives as long as client.
  re300::BenchController* bench = nullptr;
};

base::Result<openedController> openController(const std::string& configPath);

}  // namespace envobench
