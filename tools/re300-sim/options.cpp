#include "tools/re300-sim/options.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <span>

#include "internal/base/flags.h"
#include "internal/base/quote.h"

namespace re300sim {

namespace {

using Setter = std::function<base::Error(Options&, std::string_view)>;

struct FlagSpec {
  std::string name;
  std::string valueName;  // empty for a boolean flag
  std::string usage;
  std::string defaultText;
  Setter set;
};

base::Error invalidValue(std::string_view value, std::string_view name, std::string_view why) {
  return base::newError(fmt::format("invalid value {} for flag -{}: {}", base::quote(value), name, why));
}

Setter text(std::string Options::*field) {
  return [field](Options& o, std::string_view v) {
    o.*field = std::string(v);
    return base::Error();
  };
}

Setter integer(std::function<void(Options&, int)> store, int lo, int hi) {
  return [store, lo, hi](Options& o, std::string_view v) {
    const base::IntParse p = base::parseInt64(v);
    if (p.err || p.value < lo || p.value > hi) {
      return base::newError(fmt::format("must be an integer from {} to {}", lo, hi));
    }
    store(o, static_cast<int>(p.value));
    return base::Error();
  };
}

Setter real(float CardSettings::*field, float lo, float hi) {
  return [field, lo, hi](Options& o, std::string_view v) {
    std::string s(v);
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(d) || d < lo || d > hi) {
      return base::newError(fmt::format("must be a number from {} to {}", lo, hi));
    }
    o.card.*field = static_cast<float>(d);
    return base::Error();
  };
}

Setter duration(std::function<base::Duration&(Options&)> field) {
  return [field](Options& o, std::string_view v) {
    auto d = base::parseDuration(v);
    if (!d) return d.error();
    if (*d < base::Duration(0)) return base::newError("must not be negative");
    field(o) = *d;
    return base::Error();
  };
}

Setter flag(std::function<bool&(Options&)> field) {
  return [field](Options& o, std::string_view v) {
    auto b = base::parseBool(v);
    if (!b) return base::newError("must be true or false");
    field(o) = *b;
    return base::Error();
  };
}

Setter rule(std::vector<Rule> Options::*list, RuleKind kind) {
  return [list, kind](Options& o, std::string_view v) {
    auto r = parseRule(v, kind);
    if (!r) return r.error();
    (o.*list).push_back(std::move(*r));
    return base::Error();
  };
}

base::Error setInvalid(Options& o, std::string_view v) {
  std::string_view rest = v;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    if (name == "inputs") {
      for (std::size_t i = 0; i < sensorKinds; ++i) {
        if (static_cast<Sensor>(i) != Sensor::fan) o.card.invalid[i] = true;
      }
    } else if (name == "fans") {
      o.card.invalid[static_cast<std::size_t>(Sensor::fan)] = true;
    } else if (auto s = sensorByName(name)) {
      o.card.invalid[static_cast<std::size_t>(*s)] = true;
    } else {
      return base::newError(fmt::format("unknown reading kind {}", base::quote(name)));
    }
    if (comma == std::string_view::npos) return base::Error();
    rest.remove_prefix(comma + 1);
  }
}

base::Error setMisreport(Options& o, std::string_view v) {
  if (v == "heater") {
    o.card.misreportRelay = heaterIndex;
  } else if (v == "power") {
    o.card.misreportRelay = powerIndex;
  } else {
    return base::newError("must be heater or power");
  }
  return base::Error();
}

const std::vector<FlagSpec>& flags() {
  static const std::vector<FlagSpec> table = {
      {"link", "PATH", "also publish the device as a symbolic link at PATH (removed at exit)", "",
       text(&Options::link)},
      {"log", "FILE", "append one JSON line per received request to FILE", "", text(&Options::logPath)},
      {"state", "FILE", "write the card's final state as JSON to FILE at exit", "", text(&Options::statePath)},
      {"address", "N", "answer only requests for this card address; -1 answers any", "-1",
       integer([](Options& o, int v) { o.address = v; }, -1, INT32_MAX)},
      {"relays", "N", "relay states reported in the status (0..2)", "2",
       integer([](Options& o, int v) { o.card.relays = v; }, 0, relayCount)},
      {"fans", "N", "fans reported in the status (0..2)", "2",
       integer([](Options& o, int v) { o.card.fans = v; }, 0, fanCount)},
      {"temperature", "C", "board temperature in °C (drives the automatic fans and HEATER)", "24.5",
       real(&CardSettings::temperature, -40, 125)},
      {"ds18b20", "C", "DS18B20 probe temperature in °C (temperature channel 1)", "21.75",
       real(&CardSettings::ds18b20, -55, 125)},
      {"humidity", "PERCENT", "relative humidity (drives HEATER)", "45", real(&CardSettings::humidity, 0, 100)},
      {"fan-max-rpm", "RPM", "speed of the first fan at 100 %", "3000", real(&CardSettings::fanMaxRPM, 0, 100000)},
      {"fan-noise", "RPM", "half-width of the noise on measured fan speeds", "8",
       real(&CardSettings::fanNoiseRPM, 0, 10000)},
      {"fan-lag", "DURATION", "time constant with which fan speeds follow their drive", "1s",
       duration([](Options& o) -> base::Duration& { return o.card.fanLag; })},
      {"door-period", "DURATION", "the door opens and closes every DURATION; 0 keeps it closed", "0",
       duration([](Options& o) -> base::Duration& { return o.card.doorPeriod; })},
      {"rain-period", "DURATION", "rain comes and goes every DURATION; 0 keeps it dry", "0",
       duration([](Options& o) -> base::Duration& { return o.card.rainPeriod; })},
      {"glass-broken", "", "report the glass sensor broken", "false",
       flag([](Options& o) -> bool& { return o.card.glassBroken; })},
      {"smog", "VALUE", "smoke reading of the share response", "0", real(&CardSettings::smog, 0, 100000)},
      {"invalid", "KINDS",
       "flag these readings not valid: temperature, humidity, luminance, brightness, fan, vibration, door, "
       "glass, extern, or fans / inputs (comma-separated, repeatable)",
       "", setInvalid},
      {"misreport-relay", "RELAY", "report heater or power in the opposite of its real state", "", setMisreport},
      {"seed", "N", "seed of the noise generator", "1",
       integer([](Options& o, int v) { o.card.seed = static_cast<std::uint32_t>(v); }, 0, INT32_MAX)},
      {"reject", "RULE", "answer matching requests with result false and do nothing (repeatable)", "",
       rule(&Options::reject, RuleKind::reject)},
      {"drop", "RULE", "never answer matching requests, though the card still acts on them (repeatable)", "",
       rule(&Options::drop, RuleKind::drop)},
      {"ignore", "RULE", "answer matching requests as accepted but do nothing (repeatable)", "",
       rule(&Options::ignore, RuleKind::ignore)},
      {"delay", "RULE", "answer matching requests after by=DURATION (repeatable)", "",
       rule(&Options::delay, RuleKind::delay)},
      {"noise", "", "send noise bytes and a frame with a bad checksum before every answer", "false",
       flag([](Options& o) -> bool& { return o.noise; })},
      {"bytewise", "", "write answers one byte at a time", "false",
       flag([](Options& o) -> bool& { return o.bytewise; })},
      {"byte-gap", "DURATION", "pause between the bytes of -bytewise answers", "2ms",
       duration([](Options& o) -> base::Duration& { return o.byteGap; })},
      {"vanish-after", "N", "close the device once N requests have been handled; 0 never", "0",
       integer([](Options& o, int v) { o.vanishAfter = v; }, 0, INT32_MAX)},
  };
  return table;
}

const FlagSpec* find(std::string_view name) {
  for (const FlagSpec& f : flags()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace

base::Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') {
      return std::unexpected(base::newError(fmt::format("unexpected argument {}", base::quote(a))));
    }
    a.remove_prefix(a[1] == '-' ? 2 : 1);
    std::string_view name = a;
    std::optional<std::string_view> value;
    if (const std::size_t eq = a.find('='); eq != std::string_view::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    if (name == "h" || name == "help") return std::unexpected(base::ErrHelp);
    const FlagSpec* f = find(name);
    if (f == nullptr) {
      return std::unexpected(base::newError(fmt::format("flag provided but not defined: -{}", name)));
    }
    if (!value) {
      if (f->valueName.empty()) {
        value = "true";
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return std::unexpected(base::newError(fmt::format("flag needs an argument: -{}", name)));
      }
    }
    if (base::Error err = f->set(o, *value)) {
      return std::unexpected(invalidValue(*value, name, err.text()));
    }
  }
  if (o.address >= 0) o.card.address = o.address;
  return o;
}

std::string usage(std::string_view program) {
  std::string out = fmt::format(
      "Usage: {} [flags]\n"
      "\n"
      "Simulates an RE300 card on a pseudo-terminal. The first line of standard output\n"
      "is the device path to name as re300.port; the card serves until SIGINT or SIGTERM.\n"
      "\n"
      "A RULE is PID[,after=N][,times=N][,FIELD=VALUE]...[,by=DURATION]: the command\n"
      "identifier (or * for any), then conditions on the request's fields; the rule skips\n"
      "its first `after` matches and applies at most `times` times (0: always).\n"
      "Example: -reject 71,is_manual=false,times=1 refuses the first HEATER hand-back.\n"
      "\n"
      "Flags:\n",
      program);
  for (const FlagSpec& f : flags()) {
    out += fmt::format("  -{}{}\n", f.name, f.valueName.empty() ? "" : " " + f.valueName);
    out += fmt::format("    \t{}", f.usage);
    if (!f.defaultText.empty() && f.defaultText != "false" && f.defaultText != "0") {
      out += fmt::format(" (default {})", f.defaultText);
    }
    out += "\n";
  }
  out += "  -h, -help\n    \tprint this listing\n";
  return out;
}

}  // namespace re300sim
