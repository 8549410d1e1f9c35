/*
 * Rewrites a sweep table line by line, masking the clock-dependent second column of each row so
 * that two runs compare equal.
 */
#include "testing/sweep_table.h"

#include <gtest/gtest.h>

#include <regex>

namespace testsupport {

std::string withoutElapsed(const std::string& table) {
  static const std::regex row(R"(^(\d+),(\d+\.\d{3}),(.*)$)");
  std::string out;
  double last = 0;
  std::size_t begin = 0;
  while (begin < table.size()) {
    std::size_t end = table.find('\n', begin);
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(begin, end - begin);
    std::smatch m;
    if (std::regex_match(line, m, row)) {
      const double elapsed = std::stod(m[2]);
      // Equal times pass. The row "3,1.250,50" becomes "3,E,50" below; lines of another shape are
      // copied as they are.
      EXPECT_GE(elapsed, last) << table;
      last = elapsed;
      line = m[1].str() + ",E," + m[3].str();
    }
    out += line;
    if (end < table.size()) out += '\n';
    begin = end + 1;
  }
  return out;
}

}  // namespace testsupport
