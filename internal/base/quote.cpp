/*
 * Turns text into a double-quoted, escaped form by decoding it one UTF-8 character at a time.
 * quote walks the bytes and escapes those that do not decode; each decoded character goes to
 * appendEscaped, which picks a short escape, the original bytes or a hex escape. That choice rests
 * on isPrintable, which combines utf8proc's category with a table that takes out characters newer
 * than Unicode 13.0. Nothing is kept between calls.
 */
#include "internal/base/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>
#include <utf8proc.h>

namespace base {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Code points that Unicode 14.0 and 15.0 assigned as letters, marks, numbers,
// punctuation or symbols. utf8proc's character database is Unicode 15.0 and
// reports them as such; the quoted form keeps to Unicode 13.0, where they are
// unassigned and therefore escaped. Derived from ICU 72 (Unicode 15.0):
// every code point whose u_charAge is above 13.0 and whose utf8proc category
// is L*, M*, N*, P* or S*. quote_test.cpp checks that utf8proc's Unicode
// version is one this table covers.
constexpr Range assignedAfterUnicode13[] = {
  {0x0061D, 0x0061D},
  {0x00870, 0x0088E},
  {0x00898, 0x0089F},
  {0x008B5, 0x008B5},
  {0x008C8, 0x008D2},
  {0x00C3C, 0x00C3C},
  {0x00C5D, 0x00C5D},
  {0x00CDD, 0x00CDD},
  {0x00CF3, 0x00CF3},
  {0x00ECE, 0x00ECE},
  {0x0170D, 0x0170D},
  {0x01715, 0x01715},
  {0x0171F, 0x0171F},
  {0x0180F, 0x0180F},
  {0x01AC1, 0x01ACE},
  {0x01B4C, 0x01B4C},
  {0x01B7D, 0x01B7E},
  {0x01DFA, 0x01DFA},
  {0x020C0, 0x020C0},
  {0x02C2F, 0x02C2F},
  {0x02C5F, 0x02C5F},
  {0x02E53, 0x02E5D},
  {0x09FFD, 0x09FFF},
  {0x0A7C0, 0x0A7C1},
  {0x0A7D0, 0x0A7D1},
  {0x0A7D3, 0x0A7D3},
  {0x0A7D5, 0x0A7D9},
  {0x0A7F2, 0x0A7F4},
  {0x0FBC2, 0x0FBC2},
  {0x0FD40, 0x0FD4F},
  {0x0FDCF, 0x0FDCF},
  {0x0FDFE, 0x0FDFF},
  {0x10570, 0x1057A},
  {0x1057C, 0x1058A},
  {0x1058C, 0x10592},
  {0x10594, 0x10595},
  {0x10597, 0x105A1},
  {0x105A3, 0x105B1},
  {0x105B3, 0x105B9},
  {0x105BB, 0x105BC},
  {0x10780, 0x10785},
  {0x10787, 0x107B0},
  {0x107B2, 0x107BA},
  {0x10EFD, 0x10EFF},
  {0x10F70, 0x10F89},
  {0x11070, 0x11075},
  {0x110C2, 0x110C2},
  {0x1123F, 0x11241},
  {0x116B9, 0x116B9},
  {0x11740, 0x11746},
  {0x11AB0, 0x11ABF},
  {0x11B00, 0x11B09},
  {0x11F00, 0x11F10},
  {0x11F12, 0x11F3A},
  {0x11F3E, 0x11F59},
  {0x12F90, 0x12FF2},
  {0x1342F, 0x1342F},
  {0x13440, 0x13455},
  {0x16A70, 0x16ABE},
  {0x16AC0, 0x16AC9},
  {0x1AFF0, 0x1AFF3},
  {0x1AFF5, 0x1AFFB},
  {0x1AFFD, 0x1AFFE},
  {0x1B11F, 0x1B122},
  {0x1B132, 0x1B132},
  {0x1B155, 0x1B155},
  {0x1CF00, 0x1CF2D},
  {0x1CF30, 0x1CF46},
  {0x1CF50, 0x1CFC3},
  {0x1D1E9, 0x1D1EA},
  {0x1D2C0, 0x1D2D3},
  {0x1DF00, 0x1DF1E},
  {0x1DF25, 0x1DF2A},
  {0x1E030, 0x1E06D},
  {0x1E08F, 0x1E08F},
  {0x1E290, 0x1E2AE},
  {0x1E4D0, 0x1E4F9},
  {0x1E7E0, 0x1E7E6},
  {0x1E7E8, 0x1E7EB},
  {0x1E7ED, 0x1E7EE},
  {0x1E7F0, 0x1E7FE},
  {0x1F6DC, 0x1F6DF},
  {0x1F774, 0x1F776},
  {0x1F77B, 0x1F77F},
  {0x1F7D9, 0x1F7D9},
  {0x1F7F0, 0x1F7F0},
  {0x1F979, 0x1F979},
  {0x1F9CC, 0x1F9CC},
  {0x1FA75, 0x1FA77},
  {0x1FA7B, 0x1FA7C},
  {0x1FA87, 0x1FA88},
  {0x1FAA9, 0x1FAAF},
  {0x1FAB7, 0x1FABD},
  {0x1FABF, 0x1FABF},
  {0x1FAC3, 0x1FAC5},
  {0x1FACE, 0x1FACF},
  {0x1FAD7, 0x1FADB},
  {0x1FAE0, 0x1FAE8},
  {0x1FAF0, 0x1FAF8},
  {0x2A6DE, 0x2A6DF},
  {0x2B735, 0x2B739},
  {0x31350, 0x323AF},
};

// Binary search that needs the table sorted by first and free of overlaps. upper_bound finds the
// first range starting after cp, so only the range before it can contain cp. For 0x1FAE8 it finds
// 0x1FAF0, steps back to 0x1FAE0-0x1FAE8 and returns true; for 0x1FAD6 it steps back to
// 0x1FACE-0x1FACF, whose end is below cp, and returns false.
bool assignedAfter13(char32_t cp) {
  auto it = std::upper_bound(std::begin(assignedAfterUnicode13), std::end(assignedAfterUnicode13),
                             cp, [](char32_t c, const Range& r) { return c < r.first; });
  // cp lies below the first range, so there is no earlier entry to step back to.
  if (it == std::begin(assignedAfterUnicode13)) return false;
  --it;
  return cp <= it->last;
}

// Separators, controls, format characters, surrogates, private use and unassigned code points fall
// to the default. The space separators are among them, so isPrintable has to accept the ASCII
// space itself.
bool printableCategory(utf8proc_category_t category) {
  switch (category) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// Appends one decoded character; encoded must be the bytes cp was decoded from, since a printable
// character is copied from there unchanged.
void appendEscaped(std::string& out, char32_t cp, std::string_view encoded) {
  // These cases come before the printable test because the quote and the backslash are printable
  // themselves and would otherwise be copied bare, making the end of the quoted text ambiguous.
  switch (cp) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (isPrintable(cp)) {
    out += encoded;
  } else if (cp < 0x20 || cp == 0x7F) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
  } else if (cp < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
  }
}

}  // namespace

bool isPrintable(char32_t cp) {
  // ASCII is decided without the database: 0x20 to 0x7E is printable, which lets the space in and
  // keeps DEL out.
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  // Rejecting values beyond Unicode here also keeps the cast to a signed 32-bit integer below from
  // overflowing.
  if (cp > 0x10FFFF) return false;
  return printableCategory(utf8proc_category(static_cast<utf8proc_int32_t>(cp))) &&
         !assignedAfter13(cp);
}

std::string quote(std::string_view text) {
  std::string out;
  // Exact when nothing needs escaping: the text and its two quotes. Escapes make the string grow
  // further.
  out.reserve(text.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  for (utf8proc_ssize_t i = 0; i < size;) {
    utf8proc_int32_t cp = 0;
    // The remaining length bounds the decoder, so an embedded NUL is decoded like any other
    // character and a sequence cut off at the end is reported as an error. A width of zero or less
    // means no character was decoded.
    utf8proc_ssize_t width = utf8proc_iterate(bytes + i, size - i, &cp);
    if (width <= 0) {
      // Not valid UTF-8 here (stray or truncated sequence, overlong form,
      // surrogate, beyond U+10FFFF): escape this one byte and go on with the
      // next.
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(bytes[i]));
      // Advancing by a single byte lets decoding resume inside a broken sequence: for E2 82 'z',
      // E2 and then 82 are escaped separately and the z is kept.
      ++i;
      continue;
    }
    appendEscaped(out, static_cast<char32_t>(cp), text.substr(static_cast<std::size_t>(i),
                                                              static_cast<std::size_t>(width)));
    i += width;
  }
  out += '"';
  return out;
}

}  // namespace base
