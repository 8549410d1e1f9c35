#include "tools/re300-diag/console.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

namespace re300diag {

namespace {

void writeError(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace

void notice(std::string_view line) { writeError(fmt::format("re300-diag: {}\n", line)); }

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

Progress::~Progress() { finish(); }

std::string Progress::line(int done, int total) { return fmt::format("re300-diag: read {} of {}", done, total); }

void Progress::update(int done, int total) {
  if (!terminal_) return;
  // Carriage return and erase to the end of the line: the line is rewritten.
  writeError("\r" + line(done, total) + "\x1b[K");
  std::fflush(stderr);
  shown_ = true;
}

void Progress::finish() {
  if (!shown_) return;
  writeError("\r\x1b[K");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace re300diag
