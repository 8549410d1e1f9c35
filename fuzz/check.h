// Invariant checks of the fuzz targets. A broken invariant prints what broke
// and aborts, which libFuzzer reports as a crash with its input, and which
// fails the replay test.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void check(bool ok, const char* target, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz %s: %s\n", target, what);
  std::abort();
}

}  // namespace fuzz
