// The value texts of the command output: single readings and lists of them in
// the number forms, and the relay word of the status line. Every function
// returns the empty text for a missing value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/re300/types.h"

namespace envobench {

// The Value of values[index] in short form, whatever its Valid flag; empty
// when index is negative or not below the length.
std::string readingValue(std::span<const re300::Reading> values, std::int64_t index);

// Every Value in short form, joined by "|"; empty for an empty list.
std::string readingSlice(std::span<const re300::Reading> values);

// Every element in short form, joined by "|"; empty for an empty list.
std::string floatSlice(std::span<const float> values);

// The Value of values[index] in whole form; empty when index is out of range
// or the reading is not valid.
std::string readingAt(std::span<const re300::Reading> values, std::size_t index);

// values[index] in four-decimal form; empty when index is out of range.
std::string floatAt(std::span<const float> values, std::size_t index);

// "unavailable" when index is not below the length of the drive list, "open"
// when the drive value equals 0 (negative zero included), "closed" otherwise
// (NaN included).
std::string relayValue(std::span<const float> values, std::size_t index);

// The Value of every reading, in order, whatever its Valid flag.
std::vector<float> readingValues(std::span<const re300::Reading> values);

// Whether a relay drive value means closed: anything but 0, NaN included.
bool relayClosed(float drive);

}  // namespace envobench
