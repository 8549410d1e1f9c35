#include <cstdio>

int main() {
  std::fputs("envobench: use: envobench status|relay-temporary|fan-temporary|fan-sweep|watch-inputs -config agent.yaml\n", stderr);
  return 1;
}
