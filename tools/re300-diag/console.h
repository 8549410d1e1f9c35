// What a run says on standard error besides its error: a line of its own
// ("re300-diag: 46 reads: 46 answered") and, only when standard error is a
// terminal, a progress line that is rewritten in place and wiped at the end.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/progress_line.h"

namespace re300diag {

// "re300-diag: " and line on standard error.
void notice(std::string_view line);

// Whether standard error is a terminal.
bool stderrIsTerminal();

// "reads done of total" on one line rewritten in place; silent when standard
// error is no terminal (a log, a pipe, a test).
class Progress {
 public:
  // terminal: whether to show anything (stderrIsTerminal()).
  explicit Progress(bool terminal);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(int done, int total);
  // Wipes the line, so what follows starts on a clean one.
  void finish();

  // The progress line's text: "re300-diag: read 12 of 46".
  static std::string line(int done, int total);

 private:
  base::ProgressLine line_;
};

}  // namespace re300diag
