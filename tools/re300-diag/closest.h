// Suggestions for a mistyped name: the candidates nearest to it by edit
// distance, so that an error can say what was probably meant.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace re300diag {

// The Levenshtein distance between a and b, letters compared without regard
// to case (one insertion, deletion or substitution costs 1).
std::size_t editDistance(std::string_view a, std::string_view b);

// Whether a and b hold the same letters, case aside.
bool sameIgnoringCase(std::string_view a, std::string_view b);

// Up to limit candidates near name, nearest first: those that hold name's
// letters in order (an abbreviation, for a name of four letters or more)
// before the others, each group by edit distance; ties keep the candidates'
// order. A candidate more than max(2, a quarter of name's length) edits
// away that is no abbreviation is not near.
std::vector<std::string> closest(std::string_view name, const std::vector<std::string>& candidates,
                                 std::size_t limit);

}  // namespace re300diag
