// re300-diag: reads an RE300 card by message name and prints named, decoded
// fields; read-only by construction.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tools/re300-diag/dispatch.h"
#include "tools/re300-diag/verdict.h"
#include "internal/base/output.h"

namespace {

// Every line of an error behind the program's name.
std::string prefixed(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out += "re300-diag: " + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  base::holdClosedStandardDescriptors();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  base::FdOutputBuffer sink(STDOUT_FILENO);
  std::ostream output(&sink);
  base::Error err = re300diag::run(args, output);
  // The output counts only once it has arrived: a full disk or a closed
  // standard output is a failure of the run.
  const base::Error written = base::checkOutput(output);
  std::string text;
  for (const base::Error& e : {err, written}) {
    if (e) text += prefixed(e.text());
  }
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
  // A subcommand that makes many reads asks for its verdict's status (a
  // mask, as documented); a failed output adds the failure bit.
  return re300diag::exitStatusOf(err) | (written ? re300diag::exitFailure : 0);
}
