/*
 * Turns a Record into JSON text and back. recordText builds the document through linkJson and
 * owedJson; parseRecord checks the syntax first and then lets recordOf, linkOf and owedOf fill the
 * structs. The key names are spelled out separately on the writing and the reading side, so a
 * change to one needs the same change to the other. The readers report a bad field by throwing,
 * and parseRecord turns the exception into the error it returns, so none of these throws reaches
 * its caller.
 */
#include "internal/handback/record.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace handback {

namespace {

using nlohmann::json;

// These words are the ones owedOf compares against, so a new kind needs its word in both places.
const char* kindName(ActuatorKind k) {
  switch (k) {
    case ActuatorKind::heater: return "heater";
    case ActuatorKind::power: return "power";
    case ActuatorKind::fan: return "fan";
  }
  // Reached only when k holds a value outside the enumerators; the function then still returns a
  // string that can be printed.
  return "heater";
}

// Durations are written as plain tick counts, and linkOf builds its durations from the same
// counts. The ticks of base::Duration must therefore stay what the _ns keys say, or old records
// change their meaning.
json linkJson(const RecordedLink& l) {
  json j = {{"port", l.port},
            {"usb_vid", l.usbVid},
            {"usb_pid", l.usbPid},
            {"usb_serial", l.usbSerial},
            {"device", l.device},
            {"baud", l.baud},
            {"data_bits", l.dataBits},
            {"parity", l.parity},
            {"stop_bits", l.stopBits},
            {"read_timeout_ns", l.readTimeout.count()},
            {"timeout_ns", l.timeout.count()},
            {"reconnect_delay_ns", l.reconnectDelay.count()},
            {"address", l.address}};
  // adapterVid alone decides whether there was an adapter; the product id and serial are written
  // as they are, even when empty.
  if (l.adapterVid) {
    j["adapter"] = {{"vid", *l.adapterVid}, {"pid", l.adapterPid}, {"serial", l.adapterSerial}};
  } else {
    // An explicit null says that there was no USB adapter. Leaving the key out would make linkOf
    // reject the record.
    j["adapter"] = nullptr;
  }
  return j;
}

// The members written depend on the kind: a fan gets channel and speed, a relay gets closed and
// manual. Speed 0 and manual false are constants with no field in OwedHandBack; owedOf checks them
// when the record is read back.
json owedJson(const OwedHandBack& a) {
  json j = {{"actuator", kindName(a.kind)}};
  if (a.kind == ActuatorKind::fan) {
    j["channel"] = a.channel;
    j["speed"] = 0;
  } else {
    j["closed"] = a.closed;
    j["manual"] = false;
  }
  return j;
}

// A member read with its type checked; nlohmann's own error names neither
// the member nor the record, so the text is made here.
template <class T>
T member(const json& j, const char* name, const std::string& where) {
  // With where "link" and name "port" the path is "link.port"; with an empty where it is just
  // "port".
  const std::string path = where.empty() ? name : where + "." + name;
  // A value that is not an object counts as a missing member. Callers rely on this when they pass
  // a null json for an absent parent.
  if (!j.is_object() || !j.contains(name)) throw std::runtime_error(fmt::format("field {}: missing", path));
  try {
    return j.at(name).get<T>();
  } catch (const json::exception&) {
    throw std::runtime_error(fmt::format("field {}: wrong type", path));
  }
}

// Every member is required, including those that hold an empty string, so a record lacking one is
// refused rather than filled with the defaults of RecordedLink.
RecordedLink linkOf(const json& j) {
  RecordedLink l;
  l.port = member<std::string>(j, "port", "link");
  l.usbVid = member<std::string>(j, "usb_vid", "link");
  l.usbPid = member<std::string>(j, "usb_pid", "link");
  l.usbSerial = member<std::string>(j, "usb_serial", "link");
  l.device = member<std::string>(j, "device", "link");
  l.baud = member<std::int64_t>(j, "baud", "link");
  l.dataBits = member<std::int64_t>(j, "data_bits", "link");
  l.parity = member<std::string>(j, "parity", "link");
  l.stopBits = member<std::string>(j, "stop_bits", "link");
  l.readTimeout = base::Duration(member<std::int64_t>(j, "read_timeout_ns", "link"));
  l.timeout = base::Duration(member<std::int64_t>(j, "timeout_ns", "link"));
  l.reconnectDelay = base::Duration(member<std::int64_t>(j, "reconnect_delay_ns", "link"));
  l.address = member<std::int32_t>(j, "address", "link");
  // Tested apart from the null case below: an absent key is an error, while null is the valid way
  // to say there was no adapter. adapterVid then stays unset and the other two stay empty.
  if (!j.contains("adapter")) throw std::runtime_error("field link.adapter: missing");
  const json& a = j.at("adapter");
  if (!a.is_null()) {
    l.adapterVid = member<std::string>(a, "vid", "link.adapter");
    l.adapterPid = member<std::string>(a, "pid", "link.adapter");
    l.adapterSerial = member<std::string>(a, "serial", "link.adapter");
  }
  return l;
}

// Members that do not belong to the kind are not looked at, and their fields keep the defaults,
// which keeps a record equal to itself after a round trip.
OwedHandBack owedOf(const json& j) {
  OwedHandBack a;
  const auto kind = member<std::string>(j, "actuator", "owed");
  if (kind == "heater" || kind == "power") {
    a.kind = kind == "heater" ? ActuatorKind::heater : ActuatorKind::power;
    a.closed = member<bool>(j, "closed", "owed");
    // OwedHandBack has no place for this value, so a record asking for manual true has to be
    // refused here; otherwise the request would vanish unnoticed. The fan's speed below is checked
    // for the same reason.
    if (member<bool>(j, "manual", "owed")) throw std::runtime_error("field owed.manual: a hand-back is never manual");
  } else if (kind == "fan") {
    a.kind = ActuatorKind::fan;
    a.channel = member<int>(j, "channel", "owed");
    // The bound matters beyond this file's checks, because actuatorName shows the channel plus
    // one: channels 0 and 1 become fan 1 and fan 2.
    if (a.channel < 0 || a.channel > 1) throw std::runtime_error("field owed.channel: not 0 or 1");
    if (member<int>(j, "speed", "owed") != 0) throw std::runtime_error("field owed.speed: a hand-back is speed 0");
  } else {
    throw std::runtime_error(fmt::format("field owed.actuator: {} is not heater, power or fan", kind));
  }
  return a;
}

Record recordOf(const json& j) {
  if (!j.is_object()) throw std::runtime_error("not a JSON object");
  Record r;
  // Read before the other members so that a document of another format is reported by its version.
  // For {"format_version": 9} the message names version 9 and not the first missing field.
  r.formatVersion = member<int>(j, "format_version", "");
  if (r.formatVersion != recordFormatVersion) {
    throw std::runtime_error(fmt::format("format version {} is not known (this envobench reads {})",
                                         r.formatVersion, recordFormatVersion));
  }
  r.programVersion = member<std::string>(j, "program_version", "");
  // An absent "process" becomes a null json, and the first read then fails with "field
  // process.pid: missing". The conditional yields a temporary, which the const reference keeps
  // alive to the end of the function. "link" and "card" are treated the same way.
  const json& p = j.contains("process") ? j.at("process") : json();
  r.process.pid = member<std::int64_t>(p, "pid", "process");
  r.process.startTicks = member<std::uint64_t>(p, "start_ticks", "process");
  r.process.bootId = member<std::string>(p, "boot_id", "process");
  r.process.startedAt = member<std::string>(p, "started_at", "process");
  r.commandLine = member<std::vector<std::string>>(j, "command_line", "");
  r.command = member<std::string>(j, "command", "");
  r.configPath = member<std::string>(j, "config", "");
  r.link = linkOf(j.contains("link") ? j.at("link") : json());
  const json& c = j.contains("card") ? j.at("card") : json();
  r.card.uuid = member<std::string>(c, "uuid", "card");
  r.card.name = member<std::string>(c, "name", "card");
  // An empty list passes; only an absent key or a value of another type is refused.
  if (!j.contains("owed") || !j.at("owed").is_array()) throw std::runtime_error("field owed: missing or not a list");
  for (const json& a : j.at("owed")) r.owed.push_back(owedOf(a));
  // The end marker is written last: a document without it was not written
  // whole, whatever else it holds.
  if (!member<bool>(j, "complete", "")) throw std::runtime_error("field complete: false");
  return r;
}

}  // namespace

// The version comes from the record itself, so a Record whose formatVersion was changed is written
// without complaint and then refused by parseRecord. The end marker is always true here.
std::string recordText(const Record& r) {
  // Starts as an array and not as a default json, which would be null: with nothing owed the text
  // must hold [], since recordOf refuses anything but a list.
  json owed = json::array();
  for (const OwedHandBack& a : r.owed) owed.push_back(owedJson(a));
  json j = {{"format_version", r.formatVersion},
            {"program_version", r.programVersion},
            {"process",
             {{"pid", r.process.pid},
              {"start_ticks", r.process.startTicks},
              {"boot_id", r.process.bootId},
              {"started_at", r.process.startedAt}}},
            {"command_line", r.commandLine},
            {"command", r.command},
            {"config", r.configPath},
            {"link", linkJson(r.link)},
            {"card", {{"uuid", r.card.uuid}, {"name", r.card.name}}},
            {"owed", owed},
            {"complete", true}};
  // Invalid UTF-8 in a configured text (a port name) is replaced, never a
  // failure: the record must be written whatever the configuration holds.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

base::Result<Record> parseRecord(const std::string& text) {
  // With exceptions switched off a syntax error gives a discarded value instead of a throw, and
  // that value must not reach recordOf.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    // Parsed again for the reason: the first pass only tells whether.
    try {
      const json again = json::parse(text);
      (void)again;
    } catch (const json::exception& e) {
      return std::unexpected(base::newError(fmt::format("not JSON: {}", e.what())));
    }
    // A fallback for the case that the second pass does not throw, so that a discarded value still
    // ends in an error.
    return std::unexpected(base::newError("not JSON"));
  }
  // Catches std::exception, which covers both the runtime_error texts made above and whatever the
  // json library throws itself.
  try {
    return recordOf(j);
  } catch (const std::exception& e) {
    return std::unexpected(base::newError(e.what()));
  }
}

std::string actuatorName(const OwedHandBack& a) {
  switch (a.kind) {
    case ActuatorKind::heater: return "the heater relay";
    case ActuatorKind::power: return "the power relay";
    case ActuatorKind::fan: return fmt::format("fan {}", a.channel + 1);
  }
  return "the actuator";
}

// Falls back step by step: name and uuid, then the uuid alone when the name is empty, then the
// device path, and "the card" when there is no path either. A name without a uuid is not used,
// because known() looks at the uuid alone.
std::string describeCard(const CardIdentity& card, const std::string& device) {
  if (!card.known()) return device.empty() ? std::string("the card") : "the card at " + device;
  if (card.name.empty()) return fmt::format("card {}", card.uuid);
  return fmt::format("{} (uuid {})", card.name, card.uuid);
}

}  // namespace handback
