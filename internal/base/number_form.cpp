#include "internal/base/number_form.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace base {
namespace {

// The forms for values that have no digits, or nothing when value has digits.
template <class Float>
const char* nonFinite(Float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return nullptr;
}

// Fixed notation with prec fraction digits. std::to_chars with an explicit
// precision is exact for the binary value and rounds exact halves to even; it
// keeps the sign of negative values that round to zero and of negative zero.
std::string fixedForm(double value, int prec) {
  if (const char* text = nonFinite(value)) return text;
  // The largest double has 309 integer digits.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, prec);
  if (ec != std::errc()) std::abort();  // the buffer holds every finite double
  return std::string(buf, end);
}

template <class Items, class Format>
std::string bracketed(const Items& items, Format format) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ' ';
    first = false;
    out += format(item);
  }
  out += ']';
  return out;
}

}  // namespace

std::string shortForm(float value) {
  if (const char* text = nonFinite(value)) return text;

  // Shortest round-trip digits in scientific notation: "-1.5e+06".
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) std::abort();  // 32 bytes hold every float
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));

  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits(sci.substr(0, e));
  std::erase(digits, '.');
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);

  if (exponent < -4 || exponent > 5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= integerDigits) {
    out += digits;
    out.append(integerDigits - digits.size(), '0');
    return out;
  }
  out.append(digits, 0, integerDigits);
  out += '.';
  out.append(digits, integerDigits);
  return out;
}

// A float widens to a double exactly, so the double's fixed forms are the
// float's.
std::string wholeForm(float value) { return fixedForm(value, 0); }

std::string fourDecimalForm(float value) { return fixedForm(value, 4); }

std::string threeDecimalForm(double value) { return fixedForm(value, 3); }

std::string listForm(std::span<const float> values) {
  return bracketed(values, [](float v) { return shortForm(v); });
}

std::string listForm(std::span<const std::string> texts) {
  return bracketed(texts, [](const std::string& t) { return t; });
}

std::string listForm(std::span<const std::string_view> texts) {
  return bracketed(texts, [](std::string_view t) { return std::string(t); });
}

}  // namespace base
