// What the card's numbers mean, where the schema or the readings model says
// it: the units of readings, the status response's flag lists read as fault
// flags, bit masks, the relays' names, and each status reading as the client
// takes it, with why a reading is not valid. info, read and dump show the
// same words, so they agree.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "internal/re300/types.h"
#include "proto/re300/re300.pb.h"
#include "tools/re300-diag/json.h"

namespace re300diag {

// The unit of a field of a schema message ("°C", "%", "rpm", "V", "A", "W",
// "s"), or empty where neither the schema nor the readings model gives one.
std::string_view unitOf(std::string_view message, std::string_view field);

// value followed by a blank and the unit, or value alone without a unit.
std::string withUnit(const std::string& value, std::string_view unit);

// Whether the field holds a bit mask (an integer whose name ends in
// "_mask"): shown in hexadecimal.
bool isBitMask(const google::protobuf::FieldDescriptor* f);

// A note on a field whose raw value reads other than its name says, or empty:
// the status response's "_valid" lists are fault flags, and its relay_drive
// list holds HEATER and POWER by position.
std::string_view fieldNote(std::string_view message, std::string_view field);

// The relay at a position of the status response's relay_drive list:
// "HEATER" (0), "POWER" (1), or empty.
std::string_view relayName(std::size_t index);

// Temperature channel 1 is the DS18B20 probe, which the readings model never
// takes as valid, whatever the card's fault flag and the probe's own check
// (GetTemperatureResponse's is_valid) say.
inline constexpr std::size_t probeChannel = 1;

// The note on is_valid of the probe's own read (GetTemperatureRequest ch=1):
// what it is and that the readings never take the probe as valid; and when
// statusFaulty (the status response's fault flag for channel 1) is known and
// disagrees with isValid, that the two disagree.
std::string probeReadNote(std::optional<bool> statusFaulty, bool isValid);

// One reading of the status response as the client takes it.
struct ShownReading {
  re300::Reading reading;
  std::string_view unit;
  std::string word;  // what a valid door, glass or vibration value means
  std::string why;   // why the reading is not valid; empty when it is

  // "24.5 °C ok", "closed (the reading is valid)", "23 °C not valid: channel 1 is never taken
  // as valid".
  std::string text() const;
  // {"value", "unit" (when there is one), "valid", "means" (when there is a
  // word), "why" (when not valid)}.
  Json json() const;
};

// One kind of reading: its name as info shows it ("temperature") and its
// readings by channel; an empty list is a kind the card does not report.
struct ReadingList {
  std::string kind;
  std::vector<ShownReading> readings;
};

// The nine kinds of reading of a status response (a GetControlCardStatusResponse
// of the schema pool), paired with their fault flags as the client pairs them.
std::vector<ReadingList> statusReadings(const google::protobuf::Message& status);
std::vector<ReadingList> statusReadings(const com::protobuf::gen::GetControlCardStatusResponse& status);

// The readings as text lines, "temperature[0]: 24.5 °C ok", a kind the card
// does not report as "fan_speed: not reported".
std::string readingLines(const std::vector<ReadingList>& lists);
// The same as one JSON object: {kind: [reading json, ...]}.
Json readingsJson(const std::vector<ReadingList>& lists);

}  // namespace re300diag
