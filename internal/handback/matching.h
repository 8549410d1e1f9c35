// Which card a hand-back record is of: the one rule by which every program
// tells whether a record belongs to the card it reaches now (envobench's
// read commands warn of it, an actuator command or recover hands it back,
// re300-diag shows it). A record is of the card when both tell their
// identity (SystemInfo's device_uuid) and it is the same; when either tells
// none, when it is the same link: the same USB adapter, else the same
// device, else the same configured port and selector.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/handback/record.h"

namespace handback {

// A USB serial adapter's identity, as sysfs gives it.
struct UsbAdapter {
  std::string vid;
  std::string pid;
  std::string serial;
};

// The card a program reaches now, as a record is matched to it.
struct ReachedCard {
  // Unknown when it was not read, or the card reports none.
  CardIdentity identity{};
  // The device opened (its path as resolved); empty before one was.
  std::string device{};
  // The USB adapter first opened, when it is one.
  std::optional<UsbAdapter> adapter{};
  // The configured port and USB selectors; configured false when the
  // program holds no settings.
  bool configured = false;
  std::string port{};
  std::string usbVid{};
  std::string usbPid{};
  std::string usbSerial{};
};

// The card's identity from what SystemInfo answers: the UUID's bytes as
// lower-case hexadecimal text, and the name.
CardIdentity identityOf(std::string_view uuidBytes, std::string name);

// Whether recorded is the link card is reached over.
bool sameLink(const RecordedLink& recorded, const ReachedCard& card);

// Whether r is of card: by identity where both tell one, else by link.
bool ofCard(const Record& r, const ReachedCard& card);

}  // namespace handback
