/*
 * Runs a program's body and turns its end, whether returned or thrown, into one report on standard
 * error and an exit status. The order matters: the body finishes, output is flushed and checked,
 * the report is written, and only then are held signals released.
 */
#include "internal/base/program.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>

#include "internal/base/output.h"
#include "internal/base/signals.h"

namespace base {

namespace {

// Every line of text behind "NAME: ".
std::string prefixed(std::string_view name, const std::string& text) {
  // An empty text still yields one "NAME: " line, and a text ending in a newline yields an extra
  // empty one.
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out += std::string(name) + ": " + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

Exit caught(const ProgramBody& body, const std::vector<std::string>& args, std::ostream& output,
            std::ostream& errors) {
  try {
    return body(args, output, errors);
  } catch (const std::exception& e) {
    return Exit{.err = newError(e.what()), .status = 1};
  } catch (...) {
    return Exit{.err = newError("unexpected failure"), .status = 1};
  }
}

}  // namespace

int runProgram(std::string_view name, ErrorLines lines, const std::vector<std::string>& args, std::ostream& output,
               std::ostream& errors, const ProgramBody& body) {
  Exit exit = caught(body, args, output, errors);
  if (Error written = checkOutput(output)) {
    // The body may have reported the same write failure already; joining it again would print it
    // twice.
    if (!(exit.err && exit.err.text().ends_with(written.text()))) exit.err = join(exit.err, written);
    // Setting the bit keeps a body's status mask: 4 becomes 5.
    exit.status |= 1;
  }
  if ((exit.err || !exit.notice.empty()) && exit.status == 0) exit.status = 1;
  std::string text;
  if (!exit.warning.empty()) text += std::string(name) + ": warning: " + exit.warning + "\n";
  if (exit.err) {
    text += lines == ErrorLines::each ? prefixed(name, exit.err.text())
                                      : std::string(name) + ": " + exit.err.text() + "\n";
  }
  if (!exit.notice.empty()) text += std::string(name) + ": " + exit.notice + "\n";
  text += exit.trailer;
  errors << text;
  errors.flush();
  // A signal held while the body ran takes its effect now, after the report.
  releaseHeldSignals();
  return exit.status;
}

int runMain(std::string_view name, ErrorLines lines, int argc, char** argv, const ProgramBody& body) {
  // With argc 0 both ends equal argv, so no element is read.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 0));
  holdClosedStandardDescriptors();
  // Declared before the stream that uses it, so it is destroyed after it.
  FdOutputBuffer sink(STDOUT_FILENO);
  std::ostream output(&sink);
  return runProgram(name, lines, args, output, std::cerr, body);
}

}  // namespace base
