// Test support: configuration files in a private temporary directory that is
// removed with everything in it when the object goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "internal/config/config.h"

namespace testsupport {

class TempConfigDir {
 public:
  TempConfigDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "config_test.XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = made;
  }
  ~TempConfigDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TempConfigDir(const TempConfigDir&) = delete;
  TempConfigDir& operator=(const TempConfigDir&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Writes content to a file of the given name and returns its path.
  std::string write(std::string_view content, std::string_view name = "agent.yaml") const {
    std::filesystem::path p = dir_ / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) throw std::runtime_error("writing " + p.string() + " failed");
    return p.string();
  }

  // Loads content through a file, as the program does.
  base::Result<config::Config> load(std::string_view content) const { return config::Load(write(content)); }

  // The error text of loading content, or "" when it loads.
  std::string loadError(std::string_view content) const {
    auto cfg = load(content);
    return cfg ? std::string() : cfg.error().text();
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace testsupport
