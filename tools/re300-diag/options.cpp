/*
 * Turns a subcommand's words into Options. parseOptions registers the flags, whose callbacks check
 * a value and store it straight into the Options, then runs parseInterspersed, which lets flags
 * and positional arguments mix in any order by restarting the flag parser after each run of
 * positionals. The callbacks hold a reference to the Options, so that object must stay in place
 * until parsing is over.
 */
#include "tools/re300-diag/options.h"

#include <cctype>
#include <climits>

#include <fmt/format.h>

#include "internal/base/flags.h"
#include "internal/base/quote.h"

namespace re300diag {

namespace {

bool hexText(std::string_view s) {
  // The prefix is optional, but "0x" alone is refused because nothing is left after it.
  if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
  return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Whether a word after the positional arguments is taken as a flag: it begins
// with "-" and is neither a lone "-" nor a negative number (an identifier).
bool flagLike(std::string_view word) {
  // "-json" and "--" count as flags, while "-", "-5" and "-.5" do not. "--" has to count, so that
  // the next parse gets to see it and end the flags there.
  return word.size() > 1 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1])) == 0 &&
         word[1] != '.';
}

// Whether the parse of words, which took the first consumed of them, ended at
// a lone "--" rather than at a positional argument. What it took is flags,
// the values of those that take one, and at most a final "--".
bool endedAtDoubleMinus(const base::FlagSet& fs, const std::vector<std::string>& words, std::size_t consumed) {
  // Replays what the parser took, since a "--" among those words may be a flag's value: in
  // "-config -- x" it is the path, and is skipped along with its flag.
  for (std::size_t i = 0; i < consumed; ++i) {
    std::string_view name = words[i];
    if (name == "--") return true;
    name.remove_prefix(name.starts_with("--") ? 2 : 1);
    // The value is in the same word, so the next word must not be skipped.
    if (name.find('=') != std::string_view::npos) continue;
    const base::Flag* f = fs.lookup(name);
    if (f != nullptr && !f->isBool) ++i;  // its value
  }
  return false;
}

}  // namespace

// For "67 -json 68" the first parse takes nothing and 67 is kept as positional; the second starts
// at -json, takes it and leaves 68, which ends the loop. Positionals are appended in the order
// given, and those found before an error stay in the caller's vector.
base::Error parseInterspersed(base::FlagSet& fs, const std::vector<std::string>& args,
                              std::vector<std::string>& positional) {
  std::vector<std::string> words = args;
  for (;;) {
    if (base::Error err = fs.parse(words)) return err;
    const std::vector<std::string> left = fs.args();
    // After a real "--" the rest is positional whatever it looks like, so it skips the flagLike
    // test.
    if (endedAtDoubleMinus(fs, words, words.size() - left.size())) {
      positional.insert(positional.end(), left.begin(), left.end());
      return base::Error();
    }
    std::size_t i = 0;
    while (i < left.size() && !flagLike(left[i])) positional.push_back(left[i++]);
    if (i == left.size()) return base::Error();
    words.assign(left.begin() + static_cast<std::ptrdiff_t>(i), left.end());
  }
}

// Splits at the first two colons, so a serial may itself contain one: "0403:6001:A:B" gives the
// serial "A:B". The link is written after both identifiers pass, so a refused text leaves it
// unchanged.
base::Error parseUSB(std::string_view text, LinkFlags& link) {
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) return base::newError("must be VID:PID or VID:PID:SERIAL");
  const std::string_view vid = text.substr(0, first);
  std::string_view rest = text.substr(first + 1);
  const std::size_t second = rest.find(':');
  // With no second colon the count is npos, and substr then takes the whole rest.
  const std::string_view pid = rest.substr(0, second);
  if (!hexText(vid) || !hexText(pid)) return base::newError("VID and PID must be hexadecimal (0403:6001)");
  link.usbVID = std::string(vid);
  link.usbPID = std::string(pid);
  // An absent serial is stored as empty, which clears one left by an earlier -usb.
  link.usbSerial = second == std::string_view::npos ? std::string() : std::string(rest.substr(second + 1));
  return base::Error();
}

void defineFlags(base::FlagSet& fs, Options& o) {
  // dump always writes JSON and reads once.
  const bool repeatable = fs.name() != "dump";
  fs.stringVar(&o.configPath, "config", "", "the agent's configuration; its re300 section reaches the card");
  fs.func("port", "the card's serial device (re300.port)", {"PATH", ""},
          [&o](std::string_view v) {
            o.link.port = std::string(v);
            return base::Error();
          });
  fs.func("usb", "the card's USB serial adapter (re300.usb_vid, usb_pid, usb_serial)",
          {"VID:PID[:SERIAL]", ""}, [&o](std::string_view v) { return parseUSB(v, o.link); });
  fs.func("baud", "the line's speed (re300.baud)", {"N", "115200"}, [&o](std::string_view v) {
    auto n = base::parseInt64(v);
    // Parsed in 64 bits and then checked, so 2147483648 is refused instead of wrapping to a
    // negative number.
    if (!n || *n <= 0 || *n > INT32_MAX) return base::newError("must be a positive whole number");
    o.link.baud = *n;
    return base::Error();
  });
  fs.func("address", "the card's address (re300.address)", {"N", "0"}, [&o](std::string_view v) {
    auto n = base::parseInt64(v);
    // Zero and negative addresses pass, unlike for baud; the check is there to make the narrowing
    // cast below exact.
    if (!n || *n < INT32_MIN || *n > INT32_MAX) return base::newError("must be a 32-bit whole number");
    o.link.address = static_cast<std::int32_t>(*n);
    return base::Error();
  });
  fs.func("timeout", "time limit of each read (re300.timeout)", {"DURATION", "2s"}, [&o](std::string_view v) {
    auto d = base::parseDuration(v);
    if (!d) return d.error();
    if (*d <= base::Duration::zero()) return base::newError("must be positive");
    o.link.timeout = *d;
    return base::Error();
  });
  fs.func("trace", "append each frame and link event to FILE, one JSON line each", {"FILE", ""}, [&o](std::string_view v) {
    o.tracePath = std::string(v);
    return base::Error();
  });
  // For dump, -json and -watch are never registered, so its flag set does not know them.
  if (!repeatable) return;
  fs.boolVar(&o.json, "json", false, "print JSON instead of text");
  fs.func("watch", "read again every DURATION until interrupted, a line per poll",
          {"DURATION", ""}, [&o](std::string_view v) {
            auto d = base::parseDuration(v);
            if (!d) return d.error();
            if (*d <= base::Duration::zero()) return base::newError("must be positive");
            o.watch = *d;
            return base::Error();
          });
}

base::Result<Options> parseOptions(const std::string& subcommand, const std::vector<std::string>& args) {
  Options o;
  base::FlagSet fs(subcommand);
  defineFlags(fs, o);
  // Options filled before the failing word are dropped with the local object; the caller gets the
  // error alone.
  if (base::Error err = parseInterspersed(fs, args, o.positional)) return std::unexpected(err);
  return o;
}

}  // namespace re300diag
