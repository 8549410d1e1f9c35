// Test support: configuration files in a private temporary directory that is
// removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "testing/temp_dir.h"

namespace testsupport {

class TempConfigDir {
 public:
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Writes content to a file of the given name and returns its path.
  std::string write(std::string_view content, std::string_view name = "agent.yaml") const {
    return dir_.write(name, content);
  }

  // Loads content through a file, as the program does.
  base::Result<config::Config> load(std::string_view content) const { return config::Load(write(content)); }

  // The error text of loading content, or "" when it loads.
  std::string loadError(std::string_view content) const {
    auto cfg = load(content);
    return cfg ? std::string() : cfg.error().text();
  }

 private:
  TempDir dir_{"config_test."};
};

}  // namespace testsupport
