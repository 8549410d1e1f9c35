/*
 * Turns fuzz bytes into selector options and a list of ports, runs re300::resolvePort on them and
 * compares the outcome with a small model of the selector rule kept here. checkOneSelector first
 * tests the pairwise matcher by itself; usbSelector then works out which port should win. The
 * model judges ASCII texts only, so other inputs are held to weaker properties, such as symmetry.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/texts.h"
#include "fuzz/targets.h"
#include "internal/re300/port_resolution.h"
#include "internal/re300/serial_options.h"

// Input: texts separated by NUL bytes: the configured port, vendor, product
// and serial-number selectors, then per enumerated port its name, vendor,
// product, serial number and a text whose first byte's low bit tells whether
// it is a USB port.
namespace fuzz {
namespace {

constexpr const char* name = "usb_selector";

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass the
// comparison. An empty text counts as ASCII.
bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The selector rule for ASCII texts, as operators read it: an empty selector
// matches anything, letter case never matters, a hexadecimal identifier may
// carry one "0x" or "0X" on either side, and nothing else is dropped.
bool asciiMatch(std::string_view want, std::string_view got, bool hexadecimal) {
  if (want.empty()) return true;
  auto bare = [hexadecimal](std::string_view s) {
    // One prefix is dropped, once: "0x1A86" and "1a86" both become "1a86", while "0x0x1" keeps its
    // second "0x". A bare "0x" becomes empty only after the empty-selector test, so it does not
    // match everything.
    if (hexadecimal && s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    return lower(s);
  };
  return bare(want) == bare(got);
}

void checkOneSelector(const std::string& want, const std::string& got, bool hex) {
  const bool match = re300::equalSelector(want, got, hex);
  if (want.empty()) check(match, name, "an empty selector does not match");
  if (!want.empty()) check(re300::equalSelector(want, want, hex), name, "a selector does not match itself");
  // An empty selector matches "1A86", but the selector "1A86" does not match an empty value, so
  // symmetry is required only when both are non-empty.
  if (!want.empty() && !got.empty()) {
    check(match == re300::equalSelector(got, want, hex), name, "matching is not symmetric");
  }
  check(match == re300::equalSelector(upper(want), lower(got), hex), name, "letter case changes a match");
  if (isASCII(want) && isASCII(got)) {
    check(match == asciiMatch(want, got, hex), name, "a selector matches against the rule");
  }
}

}  // namespace

int usbSelector(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> t = textsOf(std::string_view(reinterpret_cast<const char*>(data), size));
  // At most 100 texts: 4 selectors and up to 20 ports, the last of which may be cut short. Its
  // absent fields then read as empty.
  if (t.size() > 4 * 5 + 5 * 16) return 0;
  auto at = [&t](std::size_t i) { return i < t.size() ? t[i] : std::string(); };
  re300::SerialOptions opts;
  opts.Port = at(0);
  opts.USBVID = at(1);
  opts.USBPID = at(2);
  opts.USBSerialNumber = at(3);
  std::vector<re300::PortDetails> ports;
  for (std::size_t i = 4; i < t.size(); i += 5) {
    re300::PortDetails p;
    p.Name = at(i);
    p.VID = at(i + 1);
    p.PID = at(i + 2);
    p.SerialNumber = at(i + 3);
    const std::string usb = at(i + 4);
    // '1' (0x31) marks a USB port and '0' (0x30) does not; an absent text means not USB.
    p.IsUSB = !usb.empty() && (usb[0] & 1) != 0;
    ports.push_back(p);
  }

  // Without ports the configured port text serves as the value, so short inputs still reach the
  // matcher.
  checkOneSelector(opts.USBVID, ports.empty() ? at(0) : ports[0].VID, true);
  checkOneSelector(opts.USBSerialNumber, ports.empty() ? at(0) : ports[0].SerialNumber, false);

  // Resolution: the configured port without a selector; with one, the single
  // USB port that matches, or among several the one the port names.
  const auto resolved = re300::resolvePort([&ports] { return base::Result<std::vector<re300::PortDetails>>(ports); },
                                           opts);
  const bool selector = !opts.USBVID.empty() || !opts.USBPID.empty() || !opts.USBSerialNumber.empty();
  const bool asciiPort = isASCII(opts.Port);
  if (!selector) {
    if (asciiPort) {
      // Without a selector, a port text other than "auto" in any letter case has to come back
      // unchanged, even when no enumerated port has that name.
      const bool names = !opts.Port.empty() && lower(opts.Port) != "auto";
      check(resolved.has_value() == names, name, "a configured port was not taken as it is, or auto was");
      if (names) check(*resolved == opts.Port, name, "the configured port came back changed");
    }
  } else {
    std::vector<std::string> matches;
    // One non-ASCII text in any port, USB or not, turns the model's verdict off for the whole
    // input.
    bool ascii = asciiPort;
    for (const re300::PortDetails& p : ports) {
      ascii = ascii && isASCII(p.Name) && isASCII(p.VID) && isASCII(p.PID) && isASCII(p.SerialNumber);
      const bool m = p.IsUSB && asciiMatch(opts.USBVID, p.VID, true) && asciiMatch(opts.USBPID, p.PID, true) &&
                     asciiMatch(opts.USBSerialNumber, p.SerialNumber, false);
      if (m) matches.push_back(p.Name);
    }
    ascii = ascii && isASCII(opts.USBVID) && isASCII(opts.USBPID) && isASCII(opts.USBSerialNumber);
    if (ascii) {
      if (matches.size() == 1) {
        check(resolved.has_value() && *resolved == matches[0], name, "the one matching port was not chosen");
      } else if (matches.empty()) {
        check(!resolved.has_value(), name, "a port was chosen that does not match");
      } else {
        const bool names = !opts.Port.empty() && lower(opts.Port) != "auto";
        // The first match in enumeration order counts: for the port "com3" with matches "COM3" and
        // "Com3", the result must be "COM3", in the enumerated spelling.
        auto named = std::find_if(matches.begin(), matches.end(),
                                  [&](const std::string& m) { return names && lower(m) == lower(opts.Port); });
        if (named == matches.end()) {
          check(!resolved.has_value(), name, "an ambiguous selector chose a port");
        } else {
          check(resolved.has_value() && *resolved == *named, name, "the named one of several matches was not chosen");
        }
      }
    }
    // This applies to non-ASCII texts too, since it asks the library's own matcher. Names may
    // repeat, so one fitting port of that name is enough.
    if (resolved) {
      const auto chosen = std::find_if(ports.begin(), ports.end(), [&](const re300::PortDetails& p) {
        return p.Name == *resolved && p.IsUSB && re300::selectorMatches(p, opts);
      });
      check(chosen != ports.end(), name, "the chosen port is not a matching USB port");
    }
  }
  if (!resolved) check(!resolved.error().text().empty(), name, "a failed resolution has no message");
  return 0;
}

}  // namespace fuzz
