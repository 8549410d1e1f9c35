#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "internal/config/config.h"
#include "internal/config/decode.h"
#include "internal/config/source.h"
#include "internal/config/yaml_document.h"

namespace config {
namespace {

// A configuration file is a few kilobytes; the bound keeps a wrong path (a
// log, a device, an image) from exhausting memory, since the parsed tree
// costs far more than the text.
constexpr std::size_t maxFileSize = std::size_t{256} << 10;

std::string errnoText(int err) {
  std::string text = std::error_code(err, std::generic_category()).message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

// The whole file's content; nothing, and no error, when the file does not
// exist.
base::Result<std::optional<std::string>> readWhole(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(base::newError(fmt::format("open {}: {}", path, errnoText(EINVAL))));
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(base::newError(fmt::format("open {}: {}", path, errnoText(errno))));
  }
  FileCloser closer(fd);
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::newError(fmt::format("read {}: {}", path, errnoText(errno))));
    }
    if (n == 0) return content;
    if (content.size() + static_cast<std::size_t>(n) > maxFileSize) {
      return std::unexpected(
          base::newError(fmt::format("read {}: file is larger than {} bytes", path, maxFileSize)));
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
}

// Parses the first document (later ones are not read) and decodes it over
// out.
base::Error decodeFirstDocument(std::string_view text, Config& out) {
  base::Result<YamlDocument> doc = YamlDocument::parse(text);
  if (!doc) return doc.error();
  return decodeConfig(doc->root(), out);
}

}  // namespace

base::Error LoadInto(std::string_view path, Config& out) {
  out = Default();
  if (path.empty()) return {};
  std::string file(path);
  base::Result<std::optional<std::string>> content = readWhole(file);
  if (!content) return base::wrap(content.error(), fmt::format("read config {}", file));
  if (!*content) return {};
  auto parseFailure = [&](const base::Error& err) {
    return base::wrap(err, fmt::format("parse config {}", file));
  };
  std::string& text = **content;
  if (auto err = toUTF8(text)) return parseFailure(err);
  if (auto err = checkSourceText(text)) return parseFailure(err);
  if (auto err = decodeFirstDocument(text, out)) return parseFailure(err);
  return out.Validate();
}

base::Result<Config> Load(std::string_view path) {
  Config cfg;
  if (auto err = LoadInto(path, cfg)) return std::unexpected(err);
  return cfg;
}

}  // namespace config
