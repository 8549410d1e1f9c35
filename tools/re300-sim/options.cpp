/*
 * Turns command-line arguments into an Options value and produces the help and error texts. Small
 * helpers register one flag each, pairing a default for the listing with a callback that checks
 * the text and stores it in the bound field. One function registers the whole set. Parsing runs it
 * on the options it returns, while the help text runs it on untouched options, so both use the
 * same flags and defaults. The callbacks hold references, so the options must outlive the flag
 * set.
 */
#include "tools/re300-sim/options.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "internal/base/flags.h"
#include "internal/base/quote.h"

namespace re300sim {

namespace {

// The default a listing shows for a value: none for the kind's zero value.
template <typename T>
std::string shown(const T& value) {
  // An int of -1 is listed as "-1", while 0 or an empty string gives no default at all.
  return value == T{} ? std::string() : fmt::format("{}", value);
}

// Being a plain function, this overload is preferred to the template for durations, so they are
// listed in the form formatDuration gives.
std::string shown(base::Duration d) { return d == base::Duration::zero() ? std::string() : base::formatDuration(d); }

// Each flag below is bound to a field of the options being parsed; the
// field's value before parsing is the default the listing shows, so each
// default is written once, where the options are declared.

void text(base::FlagSet& fs, std::string name, std::string valueName, std::string usage, std::string& field) {
  // shown(field) is evaluated at registration, before any argument is parsed. The callback keeps a
  // reference to the field, not a copy of it.
  fs.func(std::move(name), std::move(usage), {std::move(valueName), shown(field)}, [&field](std::string_view v) {
    field = std::string(v);
    return base::Error();
  });
}

// The bounds lo and hi must fit in T, because the accepted value is narrowed with a plain cast.
// Only values given on the command line are checked against them; the field's initial value is
// not.
template <typename T>
void integer(base::FlagSet& fs, std::string name, std::string valueName, std::string usage, T& field,
             std::int64_t lo, std::int64_t hi) {
  fs.func(std::move(name), std::move(usage), {std::move(valueName), shown(field)},
          [&field, lo, hi](std::string_view v) {
            const base::Result<std::int64_t> p = base::parseInt64(v);
            // Parsing in 64 bits lets a value such as 3000000000 reach this comparison and be
            // refused for an int32 flag instead of wrapping.
            if (!p || *p < lo || *p > hi) {
              return base::newError(fmt::format("must be an integer from {} to {}", lo, hi));
            }
            field = static_cast<T>(*p);
            return base::Error();
          });
}

void real(base::FlagSet& fs, std::string name, std::string valueName, std::string usage, float& field, float lo,
          float hi) {
  fs.func(std::move(name), std::move(usage), {std::move(valueName), shown(field)},
          [&field, lo, hi](std::string_view v) {
            // strtod needs a terminated string, which a string_view does not promise, so the text
            // is copied.
            std::string s(v);
            char* end = nullptr;
            const double d = std::strtod(s.c_str(), &end);
            // For empty text strtod leaves end at the start, which is also the end of the string,
            // so emptiness needs its own test. For "12abc" end stops after 12. NaN compares false
            // with both bounds, so only the finite test refuses it.
            if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(d) || d < lo || d > hi) {
              return base::newError(fmt::format("must be a number from {} to {}", lo, hi));
            }
            field = static_cast<float>(d);
            return base::Error();
          });
}

void duration(base::FlagSet& fs, std::string name, std::string usage, base::Duration& field) {
  fs.func(std::move(name), std::move(usage), {"DURATION", shown(field)}, [&field](std::string_view v) {
    auto d = base::parseDuration(v);
    if (!d) return d.error();
    // Zero passes, since several duration flags use it to mean off or never.
    if (*d < base::Duration(0)) return base::newError("must not be negative");
    field = *d;
    return base::Error();
  });
}

void boolean(base::FlagSet& fs, std::string name, std::string usage, bool& field) {
  fs.func(std::move(name), std::move(usage), {"", field ? "true" : ""}, [&field](std::string_view v) {
    auto b = base::parseBool(v);
    // The parser's own error is replaced by a fixed text that names the accepted values.
    if (!b) return base::newError("must be true or false");
    field = *b;
    return base::Error();
  });
}

// A rule flag: every occurrence adds a rule.
void rules(base::FlagSet& fs, std::string name, std::string usage, std::vector<Rule>& list, RuleKind kind) {
  // The kind goes to parseRule with the text, so one helper serves all the rule flags. Rules are
  // appended in command-line order, and a rule that does not parse adds nothing to the list.
  fs.func(std::move(name), std::move(usage), {"RULE", ""}, [&list, kind](std::string_view v) {
    auto r = parseRule(v, kind);
    if (!r) return r.error();
    list.push_back(std::move(*r));
    return base::Error();
  });
}

// Marks the named kinds as invalid and never clears one, so repeated flags add up. "fans,door"
// marks the fan kind, then the door kind.
base::Error setInvalid(CardSettings& card, std::string_view v) {
  std::string_view rest = v;
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a comma, find gives npos and substr takes all that remains, so the last name needs
    // no special case.
    const std::string_view name = rest.substr(0, comma);
    if (name == "inputs") {
      for (std::size_t i = 0; i < sensorKinds; ++i) {
        // "inputs" means every kind except the fan, which has "fans" for itself. The loop relies
        // on the Sensor values running from 0 to sensorKinds - 1.
        if (static_cast<Sensor>(i) != Sensor::fan) card.invalid[i] = true;
      }
    } else if (name == "fans") {
      card.invalid[static_cast<std::size_t>(Sensor::fan)] = true;
    } else if (auto s = sensorByName(name)) {
      card.invalid[static_cast<std::size_t>(*s)] = true;
    } else {
      return base::newError(fmt::format("unknown reading kind {}", base::quote(name)));
    }
    if (comma == std::string_view::npos) return base::Error();
    rest.remove_prefix(comma + 1);
  }
}

base::Error setMisreport(CardSettings& card, std::string_view v) {
  // Stores the relay's index, not a state. When the flag is repeated, the last name wins.
  if (v == "heater") {
    card.misreportRelay = heaterIndex;
  } else if (v == "power") {
    card.misreportRelay = powerIndex;
  } else {
    return base::newError("must be heater or power");
  }
  return base::Error();
}

// The UUID as hexadecimal text (an even number of digits; empty: none).
base::Error setUuid(CardSettings& card, std::string_view v) {
  // With an even length, each two-character slice below is a full byte. Empty text passes, skips
  // the loop and clears the UUID.
  if (v.size() % 2 != 0) return base::newError("must be an even number of hexadecimal digits");
  // The bytes are collected apart and assigned only once every digit has passed, so a bad digit
  // leaves the card's UUID as it was.
  std::string bytes;
  for (std::size_t i = 0; i < v.size(); i += 2) {
    unsigned value = 0;
    for (const char c : v.substr(i, 2)) {
      const int d = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
                    : (c >= 'a' && c <= 'f')                         ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F')                         ? c - 'A' + 10
                                                                     : -1;
      if (d < 0) return base::newError("must be an even number of hexadecimal digits");
      // The first digit ends up as the high half: "5a" gives 5, then 5 * 16 + 10 = 90.
      value = value * 16 + static_cast<unsigned>(d);
    }
    // A pair "00" becomes a zero byte inside the string, which std::string keeps because it stores
    // its length.
    bytes.push_back(static_cast<char>(value));
  }
  card.deviceUuid = bytes;
  return base::Error();
}

// The simulator's flags, in the order of the listing, bound to o.
void defineFlags(base::FlagSet& fs, Options& o) {
  // A reference, so that the card flags write into the same options object as the others.
  CardSettings& card = o.card;
  text(fs, "link", "PATH", "also publish the device as a symbolic link at PATH (removed at exit)", o.link);
  text(fs, "log", "FILE", "append one JSON line per received request to FILE", o.logPath);
  text(fs, "state", "FILE", "write the card's final state as JSON to FILE at exit", o.statePath);
  text(fs, "control", "FIFO", "make a FIFO at FIFO whose lines (door=1, luminance=20, ...) set inputs while the card runs", o.controlPath);
  // The lower bound of -1 admits the value that answers any address.
  integer(fs, "address", "N", "answer only requests for this card address; -1 answers any", o.address, -1,
          INT32_MAX);
  // The upper bounds here and for fans are the model's own array sizes, so a larger count cannot
  // be asked for.
  integer(fs, "relays", "N", "relay states reported in the status (0..2)", card.relays, 0, relayCount);
  integer(fs, "fans", "N", "fans reported in the status (0..2)", card.fans, 0, fanCount);
  real(fs, "temperature", "C", "board temperature in °C (drives the automatic fans and HEATER)", card.temperature,
       -40, 125);
  real(fs, "ds18b20", "C", "DS18B20 probe temperature in °C (temperature channel 1)", card.ds18b20, -55, 125);
  real(fs, "humidity", "PERCENT", "relative humidity (drives HEATER)", card.humidity, 0, 100);
  real(fs, "fan-max-rpm", "RPM", "speed of the first fan at 100 %", card.fanMaxRPM, 0, 100000);
  real(fs, "fan-noise", "RPM", "half-width of the noise on measured fan speeds", card.fanNoiseRPM, 0, 10000);
  duration(fs, "fan-lag", "time constant with which fan speeds follow their drive", card.fanLag);
  duration(fs, "door-period", "the door opens and closes every DURATION; 0 keeps it closed", card.doorPeriod);
  duration(fs, "rain-period", "rain comes and goes every DURATION; 0 keeps it dry", card.rainPeriod);
  boolean(fs, "glass-broken", "report the glass sensor broken", card.glassBroken);
  real(fs, "smog", "VALUE", "smoke reading of the share response", card.smog, 0, 100000);
  // Registered directly because its callback adds to an array of marks, which none of the helpers
  // above does.
  fs.func("invalid",
          "flag these readings not valid: temperature, humidity, luminance, brightness, fan, vibration, door, "
          "glass, extern, or fans / inputs (comma-separated, repeatable)",
          {"KINDS", ""}, [&card](std::string_view v) { return setInvalid(card, v); });
  fs.func("misreport-relay", "report heater or power in the opposite of its real state", {"RELAY", ""},
          [&card](std::string_view v) { return setMisreport(card, v); });
  // The field is unsigned, but the range stops at INT32_MAX, so the cast in the helper keeps the
  // value.
  integer(fs, "seed", "N", "seed of the noise generator", card.seed, 0, INT32_MAX);
  text(fs, "name", "TEXT", "the card's device name in its system information", card.deviceName);
  // The default is listed as empty although the card starts with a UUID, since the field holds raw
  // bytes and not the hexadecimal text the flag takes.
  fs.func("uuid", "the card's device UUID as hexadecimal digits (empty: the card reports none)", {"HEX", ""},
          [&card](std::string_view v) { return setUuid(card, v); });
  rules(fs, "reject", "answer matching requests with result false and do nothing (repeatable)", o.reject,
        RuleKind::reject);
  rules(fs, "drop", "never answer matching requests, though the card still acts on them (repeatable)", o.drop,
        RuleKind::drop);
  rules(fs, "ignore", "answer matching requests as accepted but do nothing (repeatable)", o.ignore,
        RuleKind::ignore);
  rules(fs, "delay", "answer matching requests after by=DURATION (repeatable)", o.delay, RuleKind::delay);
  boolean(fs, "noise", "send noise bytes and a frame with a bad checksum before every answer", o.noise);
  boolean(fs, "bytewise", "write answers one byte at a time", o.bytewise);
  duration(fs, "byte-gap", "pause between the bytes of -bytewise answers", o.byteGap);
  integer(fs, "vanish-after", "N", "close the device once N requests have been handled; 0 never", o.vanishAfter, 0,
          INT32_MAX);
  // A vanish rule matches requests as a drop rule does.
  rules(fs, "vanish-on", "close the device right after reading a matching request, without acting on or answering it",
        o.vanishOn, RuleKind::drop);
  duration(fs, "vanish-for", "come back at -link this long after vanishing (once); 0 stays away", o.vanishFor);
  integer(fs, "stall-after", "N", "stop taking bytes from the line once N requests have been handled; 0 never",
          o.stallAfter, 0, INT32_MAX);
  duration(fs, "stall-for", "take bytes again this long after a stall; 0 never", o.stallFor);
  boolean(fs, "stale-answer", "leave a status answer with request identifier 1 on the line at start", o.staleAnswer);
  boolean(fs, "version", "print the program's version and exit", o.version);
}

}  // namespace

base::Result<Options> parseOptions(const std::vector<std::string>& args) {
  // Declared before the flag set, so it is destroyed after the callbacks that refer to it.
  Options o;
  base::FlagSet fs("re300-sim");
  defineFlags(fs, o);
  if (base::Error err = fs.parse(args)) return std::unexpected(err);
  // Every setting has a flag, so a leftover word is an error; only the first one is named.
  if (!fs.args().empty()) {
    return std::unexpected(base::newError(fmt::format("unexpected argument {}", base::quote(fs.args().front()))));
  }
  // An address to answer is also the card's own: -address 7 sets both to 7. With -1 the card keeps
  // the address from its settings.
  if (o.address >= 0) o.card.address = o.address;
  return o;
}

std::string commandLineError(const base::Error& err) {
  return fmt::format("re300-sim: {}\nre300-sim: -h lists the flags and the rule syntax; man re300-sim describes them\n",
                     err.text());
}

// The program name appears only in the usage line. The flag set is used here for its listing and
// never parses anything.
std::string usage(std::string_view program) {
  Options defaults;
  base::FlagSet fs("re300-sim");
  defineFlags(fs, defaults);
  // The listing is appended after formatting, so braces in a flag's text could not be taken for
  // format fields.
  return fmt::format(
             "Usage: {} [flags]\n"
             "\n"
             "Simulates an RE300 card on a pseudo-terminal. The first line of standard output\n"
             "is the device path to name as re300.port; the card serves until SIGINT or SIGTERM.\n"
             "\n"
             "A RULE is PID[,after=N][,times=N][,FIELD=VALUE]...[,by=DURATION]: the command\n"
             "identifier (or * for any), then conditions on the request's fields (an enum\n"
             "value by name, short name or number: 35,type=relay); the rule skips its first\n"
             "`after` matches and applies at most `times` times (0: always).\n"
             "Example: -reject 71,is_manual=false,times=1 refuses the first HEATER hand-back.\n"
             "\n"
             "Flags:\n",
             program) +
         fs.listing() + "  -h, -help\n    \tprint this listing\n";
}

}  // namespace re300sim
