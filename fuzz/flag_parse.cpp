#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/flags.h"

// Input: the argument list, arguments separated by NUL bytes.
namespace fuzz {
namespace {

constexpr const char* name = "flag_parse";

std::vector<std::string> argumentsOf(std::string_view input) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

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
    if (digits[0] == '+') digits.remove_prefix(1);
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), want);
    if (ec == std::errc()) {
      check(n.has_value() && *n == want, name, "a plain decimal integer parses to another value");
    } else {
      check(!n.has_value() && base::errorIs(n.error(), base::ErrIntRange), name, "an out-of-range integer is not a range error");
    }
  }
  auto d = base::parseDuration(text);
  if (d) {
    auto back = base::parseDuration(base::formatDuration(*d));
    check(back.has_value() && *back == *d, name, "a duration does not survive format and parse");
  }
  (void)base::parseBool(text);
}

}  // namespace

int flagParse(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args =
      size == 0 ? std::vector<std::string>{}
                : argumentsOf(std::string_view(reinterpret_cast<const char*>(data), size));
  if (args.size() > 64) return 0;

  std::string configPath, relay;
  bool closed = false, confirm = false;
  base::Duration restoreAfter = std::chrono::seconds(5);
  std::int64_t speed = 50;
  base::FlagSet fs("relay-temporary");
  fs.stringVar(&configPath, "config", "", "serial-mode agent configuration");
  fs.stringVar(&relay, "relay", "", "power or heater");
  fs.boolVar(&closed, "closed", false, "temporary relay state");
  fs.boolVar(&confirm, "confirm", false, "confirm actuator test");
  fs.durationVar(&restoreAfter, "restore-after", std::chrono::seconds(5), "test duration (1s..30s)");
  fs.int64Var(&speed, "speed", 50, "temporary speed percent (10..100)");

  const base::Error err = fs.parse(args);
  if (!err) {
    const auto& rest = fs.args();
    check(rest.size() <= args.size(), name, "more positional arguments than arguments");
    check(std::equal(rest.begin(), rest.end(), args.end() - static_cast<std::ptrdiff_t>(rest.size())), name,
          "the positional arguments are not the tail of the argument list");
    if (!rest.empty()) {
      // Parsing stopped at a non-flag, a lone minus, or after "--".
      const std::string& first = rest.front();
      const std::size_t at = args.size() - rest.size();
      const bool afterDoubleMinus = at > 0 && args[at - 1] == "--";
      check(afterDoubleMinus || first.empty() || first[0] != '-' || first == "-", name,
            "parsing stopped at an argument that is a flag");
    }
  } else {
    check(!err.text().empty(), name, "a parse error has no message");
  }
  for (const std::string& a : args) checkValueParsers(a);
  return 0;
}

}  // namespace fuzz
