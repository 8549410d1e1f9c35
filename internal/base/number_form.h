// The number forms of the command output and the list form of %v.
//
// Every form writes a negative value with its minus sign, also when it rounds
// to zero ("-0", "-0.0000"), every NaN as "NaN" and the infinities as "+Inf"
// and "-Inf". The fixed forms are computed from the exact binary value, exact
// halves going to the even neighbour, and print every integer digit.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace base {

// Short form of a 32-bit float: the shortest digits that read back as the
// same value (the closest of equally short candidates), plain when the
// decimal exponent of the leading digit is from -4 to 5 ("1500", "0.0001",
// "999999.94"), otherwise scientific with a sign and at least two exponent
// digits ("1e+06", "1e-05", "3.4028235e+38").
std::string shortForm(float value);

// Whole form of a 32-bit float: rounded to an integer, no point ("100").
std::string wholeForm(float value);

// Four-decimal form of a 32-bit float ("50.0000").
std::string fourDecimalForm(float value);

// Three-decimal form of a 64-bit float ("12.043").
std::string threeDecimalForm(double value);

// List form: "[", the elements separated by single spaces, "]". Floats in
// short form, texts unquoted; the empty list is "[]".
std::string listForm(std::span<const float> values);
std::string listForm(std::span<const std::string> texts);
std::string listForm(std::span<const std::string_view> texts);

}  // namespace base
