// The durable record of what an actuator command may leave under manual
// control on one card: written before the command's first change to the
// card, removed once the card took the hand-back. A run that ends without
// a hand-back (killed, a crash, a reboot of the computer while the card
// keeps its power) leaves it behind, so that a later run, or the boot's
// `envobench recover -all`, can tell and hand the actuators back.
//
// The record is one JSON document (read and written with nlohmann-json): a
// format version, who wrote it (program version, PID, the process's start
// time and the boot it ran in, so a reused PID or a reboot is told apart),
// the command line and configuration, the link with every setting needed
// to reach the card again, the card's identity, and each actuator with the
// exact hand-back it is owed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace handback {

inline constexpr int recordFormatVersion = 1;

// The process that wrote a record.
struct ProcessMark {
  std::int64_t pid = 0;
  // The process's start in clock ticks after boot (/proc/PID/stat, field 22):
  // with the boot id it names one process, whatever PID it had.
  std::uint64_t startTicks = 0;
  std::string bootId{};
  // When it started, for people: an RFC 3339 timestamp.
  std::string startedAt{};

  friend bool operator==(const ProcessMark&, const ProcessMark&) = default;
};

// The link as the run reached the card: the configured port or selector,
// the device it opened and that device's USB identity, and the line
// settings, enough to open the same card again without the configuration.
struct RecordedLink {
  std::string port{};
  std::string usbVid{};
  std::string usbPid{};
  std::string usbSerial{};
  std::string device{};  // the device path opened; empty when none was yet
  // The USB adapter opened, when it is one.
  std::optional<std::string> adapterVid{};
  std::string adapterPid{};
  std::string adapterSerial{};
  std::int64_t baud = 115200;
  std::int64_t dataBits = 8;
  std::string parity = "none";
  std::string stopBits = "1";
  base::Duration readTimeout{0};
  base::Duration timeout{0};
  base::Duration reconnectDelay{0};
  std::int32_t address = 0;

  friend bool operator==(const RecordedLink&, const RecordedLink&) = default;
};

// The card's own identity (SystemInfo): its UUID as lower-case hexadecimal
// text, and its name. An empty uuid: the card reports none.
struct CardIdentity {
  std::string uuid{};
  std::string name{};

  bool known() const { return !uuid.empty(); }
  friend bool operator==(const CardIdentity&, const CardIdentity&) = default;
};

enum class ActuatorKind { heater, power, fan };

// One actuator and the exact hand-back it is owed: a relay to its state
// before the test under automatic control (manual false); a fan channel to
// debug speed 0.
struct OwedHandBack {
  ActuatorKind kind = ActuatorKind::heater;
  bool closed = false;     // a relay's state before the test
  int channel = 0;         // a fan's card channel, 0 or 1

  friend bool operator==(const OwedHandBack&, const OwedHandBack&) = default;
};

struct Record {
  int formatVersion = recordFormatVersion;
  std::string programVersion{};
  ProcessMark process;
  std::vector<std::string> commandLine{};  // the program's arguments, its name first
  std::string command{};                   // relay-temporary, fan-temporary, ...
  std::string configPath{};                // absolute where it could be made so
  RecordedLink link;
  CardIdentity card;
  std::vector<OwedHandBack> owed{};

  friend bool operator==(const Record&, const Record&) = default;
};

// The record as its file holds it (one JSON document and a line feed).
std::string recordText(const Record& r);

// The record in text, or why it is not one: "not JSON: ...", "format
// version N is not known (this envobench reads 1)", "field F: ...". A text
// cut short anywhere is never a record.
base::Result<Record> parseRecord(const std::string& text);

// How messages name an actuator: "the heater relay", "the power relay",
// "fan 2" (a card channel plus one).
std::string actuatorName(const OwedHandBack& a);

// The card as messages name it: RE300-SIM (uuid 52453330...), or the
// device path when it reports no identity.
std::string describeCard(const CardIdentity& card, const std::string& device);

}  // namespace handback
