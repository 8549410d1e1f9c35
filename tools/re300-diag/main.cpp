// re300-diag: reads an RE300 card by message name and prints named, decoded
// fields; read-only by construction.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/re300-diag/dispatch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  base::Error err = re300diag::run(args, std::cout);
  std::cout.flush();
  if (err) {
    std::string line = "re300-diag: " + err.text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return err ? 1 : 0;
}
