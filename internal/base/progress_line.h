// A line of progress for a person at a terminal: written on one line that is
// rewritten in place (a carriage return, the text, erase to the end of the
// line) and erased before anything else is printed there. On a descriptor
// that is no terminal (a log, a pipe, a test) nothing at all is written, so
// what scripts read is the same with or without it.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Whether fd is a terminal.
bool isTerminal(int fd);

class ProgressLine {
 public:
  // Shows on fd only when terminal is true (isTerminal(fd) in a program);
  // fd is not owned.
  ProgressLine(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}
  // Erases the line.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Replaces the line's text.
  void show(std::string_view text);
  // Wipes the line, so what follows starts on a clean one; nothing when
  // nothing is shown.
  void erase();

  bool shown() const { return shown_; }

 private:
  // A failed write (a terminal hung up) loses only the progress.
  void write(const std::string& bytes) const;

  int fd_;
  bool terminal_;
  bool shown_ = false;
};

}  // namespace base
