// The texts a fuzz input holds: its bytes split at each NUL, so one input
// carries several fields (a request name and its assignments, a selector and
// the enumerated ports). Every split is kept, empty ones included.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::vector<std::string> textsOf(std::string_view input) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    out.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace fuzz
