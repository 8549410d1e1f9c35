/*
 * Turns lines of text into input changes on a simulated card, and supplies those lines through a
 * named pipe. Opening creates the pipe and yields an object that owns both the descriptor and the
 * path. Each read drains what has arrived and returns the complete lines, which a caller hands one
 * at a time to the parser. An unfinished line waits in the object for the next read.
 */
#include "tools/re300-sim/control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "internal/base/quote.h"

namespace re300sim {

base::Error applyControl(Card& card, std::string_view line) {
  const auto wrapped = [&](std::string_view why) {
    return base::newError(fmt::format("control {}: {}", base::quote(line), why));
  };
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return wrapped("want NAME=VALUE");
  const std::optional<Input> input = inputByName(line.substr(0, eq));
  if (!input) return wrapped("unknown input (door, glass, rain, extern, luminance)");
  const std::string_view text = line.substr(eq + 1);
  float value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "1x" is caught by the end check. It
  // also accepts "nan" and "inf", which only the finite check refuses.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return wrapped("not a number");
  card.setInput(*input, value);
  return base::Error();
}

base::Result<std::unique_ptr<ControlFifo>> ControlFifo::open(const std::string& path) {
  struct stat st {};
  // lstat does not follow symbolic links, so a link at path is refused even when it points to a
  // FIFO.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISFIFO(st.st_mode)) return std::unexpected(base::newError(fmt::format("control {}: a file of that name exists", path)));
    ::unlink(path.c_str());
  }
  if (::mkfifo(path.c_str(), 0600) != 0) {
    return std::unexpected(base::newError(fmt::format("control {}: {}", path, std::strerror(errno))));
  }
  // Opened for writing too, so a writer that closes never leaves the reader
  // at end of file.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved first because unlink may overwrite errno.
    const int e = errno;
    ::unlink(path.c_str());
    return std::unexpected(base::newError(fmt::format("control {}: {}", path, std::strerror(e))));
  }
  return std::unique_ptr<ControlFifo>(new ControlFifo(path, fd));
}

ControlFifo::~ControlFifo() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::vector<std::string> ControlFifo::readLines() {
  char buf[512];
  while (true) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      partial_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // A signal may interrupt the read before data arrives, so it is retried. Any other failure
    // ends the draining, including EAGAIN, which the non-blocking descriptor gives once the pipe
    // is empty.
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  std::vector<std::string> lines;
  std::size_t nl;
  // With "door=1\nlumi" buffered, this yields "door=1" and leaves "lumi" to be completed by a
  // later write.
  while ((nl = partial_.find('\n')) != std::string::npos) {
    std::string line = partial_.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    partial_.erase(0, nl + 1);
  }
  return lines;
}

}  // namespace re300sim
