// re300-diag: reads an RE300 card by message name and prints named, decoded
// fields; read-only by construction.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tools/re300-diag/dispatch.h"
#include "tools/re300-diag/output.h"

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

// A standard descriptor that is closed gets /dev/null, opened for reading
// only: a write to it fails as a write to a closed descriptor does, and the
// serial port the program opens later can never take its number.
void holdStandardDescriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) continue;
    if (null != fd) {
      (void)::dup2(null, fd);
      (void)::close(null);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  holdStandardDescriptors();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  re300diag::FdOutput sink(STDOUT_FILENO);
  std::ostream output(&sink);
  base::Error err = re300diag::run(args, output);
  // The output counts only once it has arrived: a full disk or a closed
  // standard output is a failure of the run.
  const base::Error written = sink.finish();
  std::string text;
  for (const base::Error& e : {err, written}) {
    if (e) text += prefixed(e.text());
  }
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
  return err || written ? 1 : 0;
}
