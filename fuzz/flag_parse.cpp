/*
 * Turns one fuzz input into an argument list, runs a command's flag parser on it and fails when
 * the outcome differs from a second reading of the same list. flagParse picks the command, whose
 * function gives its flag table to given() and gets back the text of each flag, or nothing for an
 * invalid line. compare() takes both readings and asks the command's two lambdas whether the
 * values are within bounds and whether the options match them. given() relies on the base value
 * parsers, which checkValueParsers then tests on their own.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "fuzz/texts.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/flags.h"
#include "tools/envobench/fan_sweep.h"
#include "tools/envobench/fan_temporary.h"
#include "tools/envobench/relay_temporary.h"
#include "tools/envobench/status.h"
#include "tools/envobench/watch_inputs.h"

// Input: byte 0 picks the command (status, relay-temporary, fan-temporary,
// fan-sweep, watch-inputs); the rest is its argument list, arguments
// separated by NUL bytes. The command's own flag parser runs on it, and its
// outcome is compared with what the command line says, read here by the
// users' rules of flag syntax and the command's bounds.
namespace fuzz {
namespace {

using namespace std::chrono_literals;

constexpr const char* name = "flag_parse";

// Accepts one optional sign and digits without a leading zero: "-0" and "+7" pass, "007", "+-5"
// and "-" do not. Other forms are not compared with std::from_chars, so parseInt64 may accept or
// refuse them.
bool plainDecimal(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return !s.empty() && (s[0] != '0' || s.size() == 1) &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The single-value parsers behind the flags.
void checkValueParsers(const std::string& text) {
  const base::Result<std::int64_t> n = base::parseInt64(text);
  if (plainDecimal(text)) {
    std::int64_t want = 0;
    std::string_view digits = text;
    // std::from_chars takes a leading minus but no plus, so the plus has to go first.
    if (digits[0] == '+') digits.remove_prefix(1);
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), want);
    // Only overflow can fail here, as the text is known to be a whole decimal number:
    // 9223372036854775807 is compared by value, 9223372036854775808 must give ErrIntRange.
    if (ec == std::errc()) {
      check(n.has_value() && *n == want, name, "a plain decimal integer parses to another value");
    } else {
      check(!n.has_value() && base::errorIs(n.error(), base::ErrIntRange), name,
            "an out-of-range integer is not a range error");
    }
  }
  auto d = base::parseDuration(text);
  if (d) {
    // Compares durations, not texts, so the formatted form may differ from what was typed.
    auto back = base::parseDuration(base::formatDuration(*d));
    check(back.has_value() && *back == *d, name, "a duration does not survive format and parse");
  }
  (void)base::parseBool(text);
}

enum class Kind { text, boolean, integer, duration };

// The command line as its user reads it: the last value given for each
// flag (as text; "true" for a boolean flag given alone), or nothing when it
// is not a valid command line of a command with these flags.
std::optional<std::map<std::string, std::string>> given(const std::vector<std::string>& args,
                                                        const std::map<std::string, Kind>& flags) {
  std::map<std::string, std::string> values;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" or an argument without a dash stops the loop with i still on it, so the check
    // after the loop rejects the line.
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") {
      // Steps past the terminator: a line ending in "--" is valid, while anything after it counts
      // as positional.
      ++i;
      break;
    }
    // "-speed" and "--speed" both give "speed"; "---speed" leaves a dash that the next line
    // rejects.
    std::string_view flag = std::string_view(a).substr(a[1] == '-' ? 2 : 1);
    if (flag.empty() || flag[0] == '-' || flag[0] == '=') return std::nullopt;  // bad syntax
    const std::size_t eq = flag.find('=');
    const std::string key(flag.substr(0, eq));
    const auto f = flags.find(key);
    if (f == flags.end()) return std::nullopt;  // not defined (-h and -help included)
    std::optional<std::string> value;
    // Only the first equals sign splits, so "-config=a=b" gives "a=b". "-config=" gives an empty
    // value, which still counts as a value and does not consume the next argument.
    if (eq != std::string_view::npos) value = std::string(flag.substr(eq + 1));
    if (f->second == Kind::boolean) {
      // A boolean never takes the next argument: in "-confirm false" the word "false" is left as a
      // positional argument and makes the line invalid.
      if (!value) value = "true";
      if (!base::parseBool(*value)) return std::nullopt;
    } else {
      if (!value) {
        if (i + 1 == args.size()) return std::nullopt;  // needs an argument
        // The next argument is the value even when it looks like a flag: "-config -confirm" sets
        // config to "-confirm" and confirms nothing.
        value = args[++i];
      }
      // Each occurrence must parse, even one that a later one replaces: "-speed x -speed 50" is
      // invalid.
      if (f->second == Kind::integer && !base::parseInt64(*value)) return std::nullopt;
      if (f->second == Kind::duration && !base::parseDuration(*value)) return std::nullopt;
    }
    values[key] = *value;
  }
  if (i < args.size()) return std::nullopt;  // positional arguments
  return values;
}

// Typed access to the map from given(). The dereferences hold because given() stores a boolean,
// integer or duration only once its text has parsed, so a getter must match the Kind its flag has
// in the table.
struct Given {
  std::map<std::string, std::string> values;
  std::string text(const std::string& flag) const {
    auto it = values.find(flag);
    return it == values.end() ? std::string() : it->second;
  }
  bool boolean(const std::string& flag) const { return values.contains(flag) && *base::parseBool(values.at(flag)); }
  std::int64_t integer(const std::string& flag, std::int64_t otherwise) const {
    return values.contains(flag) ? *base::parseInt64(values.at(flag)) : otherwise;
  }
  base::Duration duration(const std::string& flag, base::Duration otherwise) const {
    return values.contains(flag) ? *base::parseDuration(values.at(flag)) : otherwise;
  }
};

// The parser's outcome against the command line: a command line that is
// valid and within the bounds parses, to the values it gives; any other
// fails with a message.
template <class Options, class Within, class Same>
void compare(const base::Result<Options>& parsed, const std::optional<std::map<std::string, std::string>>& values,
             Within within, Same same) {
  if (!values) {
    check(!parsed && !parsed.error().text().empty(), name, "an invalid command line parsed");
    return;
  }
  const Given g{*values};
  if (!within(g)) {
    check(!parsed && !parsed.error().text().empty(), name, "a value out of bounds was accepted");
    return;
  }
  // The lines below dereference parsed, so this check must not return when it fails.
  check(parsed.has_value(), name, "a valid command line was refused");
  check(parsed->configPath == g.text("config"), name, "-config parsed to another path");
  check(same(*parsed, g), name, "a flag parsed to another value than given");
}

// This command has no bounds, and compare() already checks its one flag, config, so both lambdas
// just return true.
void status(const std::vector<std::string>& args) {
  compare(envobench::parseStatusFlags(args), given(args, {{"config", Kind::text}}),
          [](const Given&) { return true; }, [](const envobench::StatusOptions&, const Given&) { return true; });
}

void relayTemporary(const std::vector<std::string>& args) {
  const auto values = given(args, {{"config", Kind::text},
                                   {"relay", Kind::text},
                                   {"closed", Kind::boolean},
                                   {"restore-after", Kind::duration},
                                   {"confirm", Kind::boolean},
                                   {"confirm-power-cut", Kind::boolean}});
  compare(
      envobench::parseRelayTemporaryFlags(args), values,
      [](const Given& g) {
        const std::string relay = g.text("relay");
        const base::Duration after = g.duration("restore-after", 5s);
        // Opening the power relay needs a second confirmation: "-relay power -confirm" must be
        // refused, but passes with -closed or -confirm-power-cut added. The heater relay needs
        // only -confirm.
        return (relay == "power" || relay == "heater") && g.boolean("confirm") &&
               (relay != "power" || g.boolean("closed") || g.boolean("confirm-power-cut")) && after >= 1s &&
               after <= 30s;
      },
      [](const envobench::RelayTemporaryOptions& o, const Given& g) {
        return o.relay == g.text("relay") && o.closed == g.boolean("closed") &&
               o.restoreAfter == g.duration("restore-after", 5s) && o.confirm &&
               o.confirmPowerCut == g.boolean("confirm-power-cut");
      });
}

void fanTemporary(const std::vector<std::string>& args) {
  const auto values = given(args, {{"config", Kind::text},
                                   {"channel", Kind::integer},
                                   {"speed", Kind::integer},
                                   {"restore-after", Kind::duration},
                                   {"confirm", Kind::boolean}});
  compare(
      envobench::parseFanTemporaryFlags(args), values,
      [](const Given& g) {
        const std::int64_t channel = g.integer("channel", 1);
        const std::int64_t speed = g.integer("speed", 50);
        const base::Duration after = g.duration("restore-after", 5s);
        // With the defaults, "-confirm" alone is valid. The bounds are tested on the full 64-bit
        // number, so channel 4294967297 is out of bounds although its low 32 bits are 1.
        return (channel == 1 || channel == 2) && speed >= 10 && speed <= 100 && after >= 1s && after <= 30s &&
               g.boolean("confirm");
      },
      [](const envobench::FanTemporaryOptions& o, const Given& g) {
        return o.channel == g.integer("channel", 1) && o.speed == g.integer("speed", 50) &&
               o.restoreAfter == g.duration("restore-after", 5s) && o.confirm;
      });
}

void fanSweep(const std::vector<std::string>& args) {
  const auto values = given(args, {{"config", Kind::text},
                                   {"start", Kind::integer},
                                   {"end", Kind::integer},
                                   {"step", Kind::integer},
                                   {"settle", Kind::duration},
                                   {"confirm", Kind::boolean}});
  compare(
      envobench::parseFanSweepFlags(args), values,
      [](const Given& g) {
        const std::int64_t start = g.integer("start", 5), end = g.integer("end", 100), step = g.integer("step", 5);
        const base::Duration settle = g.duration("settle", 4s);
        // The bounds apply after the defaults are filled in: "-confirm -end 4" must be refused
        // because start stays 5. A step larger than the range is allowed, as is start equal to
        // end.
        return g.boolean("confirm") && start >= 1 && start <= end && end <= 100 && step >= 1 && step <= 100 &&
               settle >= 500ms && settle <= 1min;
      },
      [](const envobench::FanSweepOptions& o, const Given& g) {
        return o.start == g.integer("start", 5) && o.end == g.integer("end", 100) && o.step == g.integer("step", 5) &&
               o.settle == g.duration("settle", 4s) && o.confirm;
      });
}

void watchInputs(const std::vector<std::string>& args) {
  compare(
      envobench::parseWatchInputsFlags(args), given(args, {{"config", Kind::text}, {"interval", Kind::duration}}),
      [](const Given& g) {
        const base::Duration interval = g.duration("interval", 1s);
        return interval >= 100ms && interval <= 1min;
      },
      [](const envobench::WatchInputsOptions& o, const Given& g) { return o.interval == g.duration("interval", 1s); });
}

}  // namespace

int flagParse(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // With the command byte alone there are no arguments, and textsOf is not called on an empty
  // text.
  const std::vector<std::string> args =
      size == 1 ? std::vector<std::string>{}
                : textsOf(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (args.size() > 64) return 0;
  // Byte 7 gives 7 % 5 = 2, fanTemporary. Changing the modulus changes which command the stored
  // inputs reach.
  switch (data[0] % 5) {
    case 0: status(args); break;
    case 1: relayTemporary(args); break;
    case 2: fanTemporary(args); break;
    case 3: fanSweep(args); break;
    default: watchInputs(args); break;
  }
  // Runs on each argument whole, whether or not the command line was valid.
  for (const std::string& a : args) checkValueParsers(a);
  return 0;
}

}  // namespace fuzz
