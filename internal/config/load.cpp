#include <fcntl.h>
#include <unistd.h>

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "internal/config/config.h"
#include "internal/config/decode.h"
#include "internal/config/source.h"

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

// Tells whether the text holds a document at all: the tree the parser builds
// is null both for no document and for a document holding only a null.
class DocumentProbe final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

bool hasDocument(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  DocumentProbe probe;
  return parser.HandleNextDocument(probe);
}

base::Error parserError(const YAML::Exception& e, std::string_view text) {
  if (e.mark.is_null()) return base::newError(fmt::format("yaml: {}", text));
  return base::newError(fmt::format("yaml: line {}: {}", e.mark.line + 1, text));
}

// Parses the first document (later ones are not read) and decodes it over
// out. Parser failures of every kind become error values here.
base::Error decodeFirstDocument(const std::string& text, Config& out) {
  try {
    YAML::Node root = YAML::Load(text);
    if (root.IsNull() && !hasDocument(text)) return base::ErrEOF;
    Decoder decoder(text);
    return decoder.decode(root, out);
  } catch (const YAML::DeepRecursion& e) {
    return parserError(e, "nesting is too deep");
  } catch (const YAML::Exception& e) {
    return parserError(e, e.msg);
  } catch (const std::exception& e) {
    return base::newError(fmt::format("yaml: {}", e.what()));
  }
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
  std::string_view text = stripByteOrderMark(**content);
  if (auto err = checkSourceText(text)) return parseFailure(err);
  if (auto err = decodeFirstDocument(std::string(text), out)) return parseFailure(err);
  return out.Validate();
}

base::Result<Config> Load(std::string_view path) {
  Config cfg;
  if (auto err = LoadInto(path, cfg)) return std::unexpected(err);
  return cfg;
}

}  // namespace config
