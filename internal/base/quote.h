// The quoted form of a text (the %q verb): the text in double quotes with
// backslash escapes, so that any text, several lines or invalid UTF-8
// included, prints as one line of printable characters.
#pragma once

#include <string>
#include <string_view>

namespace base {

// '"' and '\' get a backslash; bell, backspace, form feed, line feed,
// carriage return, tab and vertical tab become \a \b \f \n \r \t \v; other
// C0 controls, DEL and each byte that is not part of valid UTF-8 become \xNN;
// other characters that are not printable become \uNNNN or \UNNNNNNNN
// (lower-case hex); printable characters stay as they are.
//
// Printable means a letter, mark, number, punctuation or symbol of the
// Unicode 13.0 character database, or the ASCII space.
std::string quote(std::string_view text);

// Whether cp is printable in the sense above.
bool isPrintable(char32_t cp);

}  // namespace base
