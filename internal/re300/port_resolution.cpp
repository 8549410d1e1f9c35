#include "internal/re300/port_resolution.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <utf8proc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/quote.h"

namespace re300 {
namespace {

// The next character of s from position i: its code point, or -1 for a byte
// that does not start a valid UTF-8 sequence; i moves past it.
std::int32_t nextChar(std::string_view s, std::size_t& i) {
  utf8proc_int32_t c = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &c);
  if (n <= 0) {
    ++i;
    return -1;
  }
  i += static_cast<std::size_t>(n);
  return c;
}

// Whether a and b are equal ignoring letter case, character by character
// (simple case mapping, so "K" also equals the Kelvin sign). Bytes that are
// not valid UTF-8 must match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t ai = i, bj = j;
    std::int32_t ca = nextChar(a, i), cb = nextChar(b, j);
    if (ca < 0 || cb < 0) {
      if (ca != cb || a[ai] != b[bj]) return false;
      continue;
    }
    if (ca == cb) continue;
    if (utf8proc_tolower(ca) == utf8proc_tolower(cb)) continue;
    if (utf8proc_toupper(ca) == utf8proc_toupper(cb)) continue;
    return false;
  }
  return i == a.size() && j == b.size();
}

// Drops one leading "0x" in either letter case.
std::string_view withoutHexPrefix(std::string_view s) {
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  return s;
}

bool hasSelector(const SerialOptions& opts) {
  return !opts.USBVID.empty() || !opts.USBPID.empty() || !opts.USBSerialNumber.empty();
}

// "auto" in any letter case stands for "find it", like an empty Port.
bool namesPort(const std::string& port) { return !port.empty() && !equalFold(port, "auto"); }

}  // namespace

bool equalSelector(std::string_view want, std::string_view got, bool hexadecimal) {
  if (want.empty()) return true;
  if (hexadecimal) {
    want = withoutHexPrefix(want);
    got = withoutHexPrefix(got);
  }
  return equalFold(want, got);
}

bool selectorMatches(const PortDetails& p, const SerialOptions& opts) {
  return equalSelector(opts.USBVID, p.VID, true) && equalSelector(opts.USBPID, p.PID, true) &&
         equalSelector(opts.USBSerialNumber, p.SerialNumber, false);
}

base::Result<std::string> resolvePort(const EnumerateFunc& enumerate, const SerialOptions& opts) {
  if (!hasSelector(opts)) {
    if (namesPort(opts.Port)) return opts.Port;
    return std::unexpected(base::newError("serial port is not configured and no USB selector was provided"));
  }
  if (!enumerate) return std::unexpected(base::newError("USB serial enumeration is unavailable"));
  auto ports = enumerate();
  if (!ports) return std::unexpected(base::wrap(ports.error(), "enumerate serial ports"));

  std::vector<std::string> matches;
  for (const PortDetails& p : *ports) {
    if (p.IsUSB && selectorMatches(p, opts)) matches.push_back(p.Name);
  }
  if (matches.empty()) {
    return std::unexpected(base::newError(fmt::format("no USB serial port matches VID={} PID={} serial={}",
                                                      base::quote(opts.USBVID), base::quote(opts.USBPID),
                                                      base::quote(opts.USBSerialNumber))));
  }
  if (matches.size() == 1) return matches.front();
  if (namesPort(opts.Port)) {
    for (const std::string& name : matches) {
      if (equalFold(name, opts.Port)) return name;
    }
  }
  return std::unexpected(base::newError(fmt::format(
      "USB serial selector is ambiguous; matching ports: {} (configure usb_serial)", fmt::join(matches, ", "))));
}

}  // namespace re300
