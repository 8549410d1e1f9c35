#include "tools/re300-diag/closest.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <tuple>

namespace re300diag {

namespace {

char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Whether the letters of part appear in whole in order (case folded), as an
// abbreviation's do: "GetTempRequest" in "GetTemperatureRequest".
bool isSubsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (const char c : whole) {
    if (at < part.size() && folded(part[at]) == folded(c)) ++at;
  }
  return at == part.size();
}

}  // namespace

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return folded(x) == folded(y); });
}

std::size_t editDistance(std::string_view a, std::string_view b) {
  // One row of the distance table at a time.
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t substitution = diagonal + (folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> closest(std::string_view name, const std::vector<std::string>& candidates,
                                 std::size_t limit) {
  // Near enough: a few letters wrong, or the candidate's letters kept in
  // order by a name long enough to be an abbreviation rather than chance.
  const std::size_t tolerance = std::max<std::size_t>(2, name.size() / 4);
  // Abbreviations first, then by distance, then in the candidates' order.
  std::vector<std::tuple<bool, std::size_t, std::size_t>> ranked;  // not abbreviated, distance, position
  ranked.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const bool abbreviation = name.size() >= 4 && isSubsequence(name, candidates[i]);
    const std::size_t distance = editDistance(name, candidates[i]);
    if (abbreviation || distance <= tolerance) ranked.emplace_back(!abbreviation, distance, i);
  }
  std::stable_sort(ranked.begin(), ranked.end());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ranked.size() && i < limit; ++i) out.push_back(candidates[std::get<2>(ranked[i])]);
  return out;
}

}  // namespace re300diag
