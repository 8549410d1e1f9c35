/*
 * Draws and wipes one terminal line with unbuffered writes; shown_ stays false off a terminal, so
 * erase() is silent there too.
 */
#include "internal/base/progress_line.h"

#include <unistd.h>

#include <cerrno>

namespace base {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

ProgressLine::~ProgressLine() { erase(); }

void ProgressLine::show(std::string_view text) {
  if (!terminal_) return;
  // Clearing after the text removes what a longer earlier text left to its right.
  write("\r" + std::string(text) + "\x1b[K");
  shown_ = true;
}

void ProgressLine::erase() {
  if (!shown_) return;
  write("\r\x1b[K");
  shown_ = false;
}

void ProgressLine::write(const std::string& bytes) const {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // After a short write, say 5 of 12 bytes, the loop sends the remaining 7.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace base
