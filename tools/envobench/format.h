// The command output: the value texts (single readings and lists of them in
// the number forms, and the relay word of the status line; every function
// returns the empty text for a missing value) and the status line that
// status and fan-temporary print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <ostream>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/re300/types.h"

namespace re300 {
class Client;
}  // namespace re300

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

// Reads the status through client and prints
// "status: relay_power=... relay_heater=... fan_rpm=[...] fan_pwm=[...]".
// A failed read is returned unchanged and nothing is printed.
base::Error printStatus(const base::Context& ctx, re300::Client& client, std::ostream& output);

// Prints the status line of a status already read, and flushes.
void printStatus(const re300::Status& status, std::ostream& output);

}  // namespace envobench
