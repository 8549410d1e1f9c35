/*
 * Turns raw card numbers into the units, state words and reasons that the subcommands print. A
 * status message goes through statusReadings, which brings it into the generated type if needed,
 * lets the client's conversion decide validity, and then attaches a unit and a word or a reason to
 * each reading. The text and JSON renderers both work from that one result, so they agree on what
 * is valid and why. The other functions are lookups by message, field or position and need no
 * status response. No state is kept between calls; the tables are constant.
 */
#include "tools/re300-diag/meaning.h"

#include <array>

#include <fmt/format.h>

#include "internal/base/number_form.h"
#include "proto/re300/re300.pb.h"

namespace re300diag {

namespace pb = google::protobuf;

namespace {

// Message and field are compared as exact text, so they must be spelled as in the schema,
// "hummidy_sensor" included. A misspelled entry raises no error; its field just shows without a
// unit.
struct Unit {
  std::string_view message;
  std::string_view field;
  std::string_view unit;
};

// Units the schema's notes or the readings model give: temperatures in
// degrees Celsius, relative humidity and debug speeds in percent, fan speeds
// in revolutions per minute, the power supply's readings by their names and
// its worked time in seconds.
constexpr std::array units = {
    Unit{"GetControlCardStatusResponse", "temperature_sensor", "°C"},
    Unit{"GetControlCardStatusResponse", "hummidy_sensor", "%"},
    Unit{"GetControlCardStatusResponse", "fan_speed_sensor", "rpm"},
    Unit{"GetTemperatureResponse", "temperature", "°C"},
    Unit{"GetHumidityResponse", "humidity", "%"},
    Unit{"GetSpeedResponse", "speed", "rpm"},
    Unit{"GetSlaveShareResponse", "temperature", "°C"},
    Unit{"GetSlaveShareResponse", "humidity", "%"},
    Unit{"GetSlaveShareResponse", "fan_speed", "rpm"},
    Unit{"GetFanAutoPwmControlResponse", "start_temperature", "°C"},
    Unit{"GetFanAutoPwmControlResponse", "max_temperature", "°C"},
    Unit{"GetUserParameterResponse", "start_run_temperature", "°C"},
    Unit{"GetUserParameterResponse", "max_speed_temperature", "°C"},
    Unit{"GetUserParameterResponse", "level0_temperature", "°C"},
    Unit{"GetUserParameterResponse", "level1_temperature", "°C"},
    Unit{"GetUserParameterResponse", "level2_temperature", "°C"},
    Unit{"GetUserParameterResponse", "level3_temperature", "°C"},
    Unit{"GetUserParameterResponse", "heater_humidity_max", "%"},
    Unit{"GetUserParameterResponse", "heater_temperature_min", "°C"},
    Unit{"GetUserParameterResponse", "breaker_humidity_max", "%"},
    Unit{"GetUserParameterResponse", "breaker_temperature_max", "°C"},
    Unit{"GetUserParameterResponse", "debug_speed", "%"},
    Unit{"GetPowerSupplyResponse", "worked_duration", "s"},
    Unit{"GetPowerSupplyResponse", "main_voltage", "V"},
    Unit{"GetPowerSupplyResponse", "main_current", "A"},
    Unit{"GetPowerSupplyResponse", "main_power", "W"},
    Unit{"GetPowerSupplyResponse", "sub_voltage", "V"},
    Unit{"GetPowerSupplyResponse", "sub_current", "A"},
    Unit{"GetPowerSupplyResponse", "sub_power", "W"},
};

using Status = com::protobuf::gen::GetControlCardStatusResponse;
using FloatList = pb::RepeatedField<float>;
using FlagList = pb::RepeatedField<bool>;

// What a valid reading of a two-state kind means.
struct Words {
  // Only this pointer is tested before either word is used, so a kind sets both words or neither.
  const char* nonZero = nullptr;
  const char* zero = nullptr;
};

// The member pointers let one loop handle the nine kinds, each reaching its own list in the status
// message.
struct Kind {
  const char* name;
  const FloatList& (Status::*values)() const;
  const FlagList& (Status::*flags)() const;
  std::string_view unit;
  Words words;
};

// The order is a contract with statusReadings, which pairs these entries by index with the
// client's converted lists and treats index 0 as temperature. Moving an entry here without moving
// its partner there would put readings under the wrong name. The units are held here as well as in
// the units table, so a change must be made in both.
const std::array<Kind, 9>& kinds() {
  static const std::array<Kind, 9> table = {{
      {"temperature", &Status::temperature_sensor, &Status::temperature_valid, "°C", {}},
      {"humidity", &Status::hummidy_sensor, &Status::hummidy_valid, "%", {}},
      {"luminance", &Status::luminance_sensor, &Status::luminance_valid, "", {}},
      {"brightness", &Status::brightness_sensor, &Status::brightness_valid, "", {}},
      {"fan_speed", &Status::fan_speed_sensor, &Status::fan_speed_valid, "rpm", {}},
      {"vibration", &Status::virbration_sensor, &Status::virbration_valid, "", {"yes", "no"}},
      {"door", &Status::door_sensor, &Status::door_valid, "", {"open", "closed"}},
      {"glass", &Status::glass_sensor, &Status::glass_valid, "", {"broken", "intact"}},
      {"extern_control", &Status::extern_control_sensor, &Status::extern_control_valid, "", {}},
  }};
  return table;
}

// What the card's fault flag for reading i says.
std::string_view flagWords(std::size_t i, const FlagList& flags) {
  // The card may send fewer flags than readings, so the index is checked before Get. A missing
  // flag is reported as missing, not as a fault.
  if (i >= static_cast<std::size_t>(flags.size())) return "the card sent no fault flag for it";
  return flags.Get(static_cast<int>(i)) ? "the card flags it faulty" : "the card flags it valid";
}

// Why the client does not take reading i as valid, by its rules. The probe
// is never valid: what the card's flag says is told beside it, so that a
// probe the card calls valid is not taken for a broken one.
std::string whyNotValid(bool temperature, std::size_t i, float value, const FlagList& flags) {
  // The probe comes first because no flag or value can make it valid. Channel 1 at 30 °C with a
  // clear flag gives the probe's reason followed by "the card flags it valid".
  if (temperature && i == probeChannel) {
    return fmt::format("channel 1, the DS18B20 probe, is never taken as valid; {}", flagWords(i, flags));
  }
  // The size test must stand before Get, which may not be called past the end of the list.
  if (i >= static_cast<std::size_t>(flags.size()) || flags.Get(static_cast<int>(i))) return std::string(flagWords(i, flags));
  // The comparison is exact: -20 gets this reason, while -19.9 does not.
  if (temperature && value == -20.0f) return "-20 is taken as no sensor";
  // Reached when the conversion refused a reading for a cause not covered above, so the reason is
  // never empty for a reading that is not valid; text() depends on that.
  return "the client does not take it as valid";
}

// A message of any other type gives a default status, not an error, so callers must pass the right
// one to get readings.
Status asStatus(const pb::Message& m) {
  Status s;
  if (m.GetDescriptor()->name() == "GetControlCardStatusResponse") {
    // The dynamic message and the generated one share the schema; a status
    // response has no required field, so the bytes always parse.
    if (!s.ParsePartialFromString(m.SerializePartialAsString())) s.Clear();
  }
  return s;
}

}  // namespace

std::string_view unitOf(std::string_view message, std::string_view field) {
  for (const Unit& u : units) {
    if (u.message == message && u.field == field) return u.unit;
  }
  return "";
}

std::string withUnit(const std::string& value, std::string_view unit) {
  return unit.empty() ? value : value + " " + std::string(unit);
}

bool isBitMask(const pb::FieldDescriptor* f) {
  const auto t = f->cpp_type();
  const bool integer = t == pb::FieldDescriptor::CPPTYPE_INT32 || t == pb::FieldDescriptor::CPPTYPE_UINT32 ||
                       t == pb::FieldDescriptor::CPPTYPE_INT64 || t == pb::FieldDescriptor::CPPTYPE_UINT64;
  // Only the type and the name's ending count: an integer field ending in "_mask" qualifies, but a
  // string or enum field with the same ending does not.
  return integer && f->name().ends_with("_mask");
}

std::string_view fieldNote(std::string_view message, std::string_view field) {
  // The message is part of the test because the same ending means the opposite elsewhere: is_valid
  // in GetTemperatureResponse is true for a good reading, whereas here true marks a fault.
  if (message == "GetControlCardStatusResponse" && field.ends_with("_valid")) {
    return "fault flags: true marks the reading at that position not valid";
  }
  if (message == "GetControlCardStatusResponse" && field == "relay_drive") {
    return "position 0 is the HEATER relay, 1 the POWER relay: 0 open, other values closed";
  }
  return "";
}

std::string probeReadNote(std::optional<bool> statusFaulty, bool isValid) {
  std::string note =
      "the DS18B20 probe's own check; info and the status read never take channel 1 as valid, whatever it says";
  // The two values have opposite senses, so equality means disagreement. Faulty true with valid
  // true is a conflict; faulty false with valid true is agreement and adds nothing. An unknown
  // flag adds nothing either.
  if (statusFaulty && *statusFaulty == isValid) {
    note += isValid ? "; the status read flags channel 1 faulty, this read says valid"
                    : "; the status read flags channel 1 valid, this read says not valid";
  }
  return note;
}

std::string_view relayName(std::size_t index) {
  if (index == static_cast<std::size_t>(re300::RelayHeaterIndex)) return "HEATER";
  if (index == static_cast<std::size_t>(re300::RelayPowerIndex)) return "POWER";
  return "";
}

std::string ShownReading::text() const {
  // The reason alone decides this branch, so it must be filled in for each reading that is not
  // valid. A probe value of 30 reads "30 °C not valid: " and then the reason.
  if (!why.empty()) return withUnit(base::shortForm(reading.Value), unit) + " not valid: " + why;
  // A word already reads as a state ("broken"): "ok" after it would read as
  // part of the state, so the reading's validity is said in words.
  if (!word.empty()) return word + " (the reading is valid)";
  return withUnit(base::shortForm(reading.Value), unit) + " ok";
}

Json ShownReading::json() const {
  Json o = Json::object();
  o.set("value", Json::real(reading.Value));
  if (!unit.empty()) o.set("unit", Json::text(unit));
  // Value and validity are present in each object, while the unit, meaning and reason are left out
  // when empty. Readers should test for those keys first.
  o.set("valid", Json::boolean(reading.Valid));
  if (!word.empty()) o.set("means", Json::text(word));
  if (!why.empty()) o.set("why", Json::text(why));
  return o;
}

std::vector<ReadingList> statusReadings(const pb::Message& message) { return statusReadings(asStatus(message)); }

// The current time only satisfies the conversion's signature; nothing below uses it.
std::vector<ReadingList> statusReadings(const Status& status) {
  // The client's own conversion decides validity; the flags only say why.
  const re300::Status converted = re300::statusFromProto(status, std::chrono::system_clock::now());
  // These point into the converted status above, which must outlive the loop. Their order must
  // match kinds() entry for entry.
  const std::array<const std::vector<re300::Reading>*, 9> taken = {
      &converted.Temperature, &converted.Humidity, &converted.Luminance, &converted.Brightness, &converted.FanSpeed,
      &converted.Vibration,   &converted.Door,     &converted.Glass,     &converted.ExternControl};
  std::vector<ReadingList> out;
  for (std::size_t k = 0; k < kinds().size(); ++k) {
    const Kind& kind = kinds()[k];
    ReadingList list{kind.name, {}};
    for (std::size_t i = 0; i < taken[k]->size(); ++i) {
      const re300::Reading& r = (*taken[k])[i];
      ShownReading shown{r, kind.unit, "", ""};
      // Words are given only to valid readings of a kind that has them. A valid vibration of 0.2
      // becomes "yes" and a valid door of 0 becomes "closed", while a faulty door keeps an empty
      // word.
      if (r.Valid && kind.words.nonZero != nullptr) shown.word = r.Value != 0 ? kind.words.nonZero : kind.words.zero;
      // Index 0 is temperature, the one kind with the probe and -20 rules, so channel 1 of another
      // kind is judged by its flag alone.
      if (!r.Valid) shown.why = whyNotValid(k == 0, i, r.Value, (status.*kind.flags)());
      list.readings.push_back(std::move(shown));
    }
    out.push_back(std::move(list));
  }
  return out;
}

std::string readingLines(const std::vector<ReadingList>& lists) {
  std::string out;
  for (const ReadingList& list : lists) {
    // An empty list still gets a line, so a kind the card leaves out is visible instead of just
    // absent.
    if (list.readings.empty()) out += list.kind + ": not reported\n";
    for (std::size_t i = 0; i < list.readings.size(); ++i) {
      out += fmt::format("{}[{}]: {}\n", list.kind, i, list.readings[i].text());
    }
  }
  return out;
}

Json readingsJson(const std::vector<ReadingList>& lists) {
  Json o = Json::object();
  for (const ReadingList& list : lists) {
    Json a = Json::array();
    for (const ShownReading& r : list.readings) a.push(r.json());
    // A kind without readings is stored as an empty array, so its key is present just the same.
    o.set(list.kind, std::move(a));
  }
  return o;
}

}  // namespace re300diag
