#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "internal/config/config.h"

namespace fuzz {
namespace {

constexpr const char* name = "config_load";

// One file in a private temporary folder, rewritten for every input and
// removed when the process ends.
class ScratchFile {
 public:
  ScratchFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "envobench_fuzz.XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, name, "mkdtemp failed");
    dir_ = pattern;
    path_ = (dir_ / "agent.yaml").string();
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& write(const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    check(static_cast<bool>(out), name, "writing the scratch file failed");
    return path_;
  }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

}  // namespace

int configLoad(const std::uint8_t* data, std::size_t size) {
  static ScratchFile file;
  auto cfg = config::Load(file.write(data, size));
  if (!cfg) {
    check(!cfg.error().text().empty(), name, "a failed load has no message");
    return 0;
  }
  // What loads has passed validation.
  const std::string& mode = cfg->RE300.Mode;
  check(mode == config::ModeSerial || mode == config::ModeMock || mode == config::ModeDisabled, name,
        "a configuration with an unknown re300.mode loaded");
  return 0;
}

}  // namespace fuzz
