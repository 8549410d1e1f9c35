// The text of a parsed scalar with the meaning YAML 1.2 gives it.
//
// yaml-cpp writes the escapes \N and \_ of a double-quoted scalar as the
// single bytes 0x85 and 0xA0 instead of the UTF-8 of U+0085 (next line) and
// U+00A0 (no-break space). Every other part of a scalar's text is UTF-8
// already: the file is checked to be UTF-8 before it is parsed, and the
// parser writes the other escapes (\L, \P, \x.., \u...., \U........) as the
// UTF-8 of their code points. So a byte that is not part of a UTF-8 sequence
// can only stand for one of those two escapes, and it is read as the code
// point of the same value, which is also what a \xNN escape means in YAML.
#pragma once

#include <string>
#include <string_view>

namespace config {

// parsed with every byte that is not part of a valid UTF-8 sequence replaced
// by the UTF-8 of the code point U+0080 to U+00FF of the same value. Valid
// UTF-8 comes back unchanged.
std::string yamlText(std::string_view parsed);

}  // namespace config
