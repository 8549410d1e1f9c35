// Test support: a private directory under the system's temporary directory,
// made with mkdtemp and removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  // Makes TMPDIR/<prefix>XXXXXX. Throws std::runtime_error ("mkdtemp: " and
  // the reason) when it cannot, which GoogleTest reports as a failure.
  explicit TempDir(std::string_view prefix = "envobench_test.");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes content to the file name in the directory, replacing it, and
  // returns the file's path. Throws std::runtime_error when writing fails.
  std::string write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
