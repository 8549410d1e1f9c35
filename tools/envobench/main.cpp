// envobench: bench tool for the RE300 environmental control card.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "internal/base/signals.h"
#include "tools/envobench/dispatch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  base::Error err = envobench::run(args, std::cout);
  std::cout.flush();
  if (err) {
    std::string line = "envobench: " + err.text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  // An actuator command holds SIGINT and SIGTERM until its actuator is handed
  // back; one that arrived meanwhile ends the process now, after the result
  // was reported.
  base::releaseHeldSignals();
  return err ? 1 : 0;
}
