/*
 * Sends notices through C stdio and the progress line through a base::ProgressLine on the same
 * descriptor, flushing stdio before each update so that the two keep their order.
 */
#include "tools/re300-diag/console.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

namespace re300diag {

namespace {

// The size is passed because a string_view need not end in a null byte.
void writeError(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace

void notice(std::string_view line) { writeError(fmt::format("re300-diag: {}\n", line)); }

bool stderrIsTerminal() { return base::isTerminal(STDERR_FILENO); }

Progress::Progress(bool terminal) : line_(STDERR_FILENO, terminal) {}

std::string Progress::line(int done, int total) { return fmt::format("re300-diag: read {} of {}", done, total); }

void Progress::update(int done, int total) {
  // Whatever the program printed on standard error goes out first.
  std::fflush(stderr);
  line_.show(line(done, total));
}

void Progress::finish() { line_.erase(); }

}  // namespace re300diag
