// envobench: bench tool for the RE300 environmental control card.
#include "internal/base/program.h"
#include "tools/envobench/dispatch.h"

int main(int argc, char** argv) {
  return base::runMain("envobench", base::ErrorLines::first, argc, argv, envobench::program(envobench::commands()));
}
