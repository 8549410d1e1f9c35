// envobench: bench tool for the RE300 environmental control card.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "internal/base/output.h"
#include "tools/envobench/dispatch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Results go through a stream that keeps why a write failed, so a result
  // that never reached its file or pipe is reported, not passed as success.
  base::holdClosedStandardDescriptors();
  base::FdOutputBuffer stdoutBuffer(STDOUT_FILENO);
  std::ostream output(&stdoutBuffer);
  return envobench::runProgram(envobench::commands(), args, output, std::cerr);
}
