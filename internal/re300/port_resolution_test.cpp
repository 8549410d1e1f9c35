/*
 * Checks how a serial port is chosen, using made-up port lists instead of real hardware. The
 * builder functions produce enumerated ports and options, and FakeEnumeration turns a port list
 * into the function that resolvePort calls. The two table tests run their rows under a
 * SCOPED_TRACE, so a failure names its row. The smaller tests cover what a table of results can't
 * show: how often enumeration runs, what happens without it and how its error comes through.
 */
#include "internal/re300/port_resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace re300 {
namespace {

PortDetails usb(std::string name, std::string vid, std::string pid, std::string serial = "") {
  return PortDetails{std::move(name), std::move(vid), std::move(pid), std::move(serial), true};
}

// With IsUSB false, resolvePort skips the port before it looks at any selector.
PortDetails native(std::string name) { return PortDetails{std::move(name), "", "", "", false}; }

// All four parameters are strings, so swapped arguments still compile; the order is port, vendor,
// product, serial. An empty string leaves that field out of the selection.
SerialOptions selector(std::string port, std::string vid, std::string pid, std::string serial) {
  SerialOptions o;
  o.Port = std::move(port);
  o.USBVID = std::move(vid);
  o.USBPID = std::move(pid);
  o.USBSerialNumber = std::move(serial);
  return o;
}

// An enumeration that hands out a fixed list and counts its calls.
struct FakeEnumeration {
  std::vector<PortDetails> ports;
  int calls = 0;
  // The lambda holds a pointer to this object, so the object must outlive the function and stay in
  // place. Each call returns a copy of ports as it is then, so a test can change the list between
  // calls.
  EnumerateFunc func() {
    return [this]() -> base::Result<std::vector<PortDetails>> {
      ++calls;
      return ports;
    };
  }
};

struct ResolveCase {
  const char* name;
  SerialOptions opts;
  std::vector<PortDetails> ports;
  std::string want;     // the path, when wantErr is empty
  std::string wantErr;  // the error text
};

TEST(ResolvePort, Table) {
  // Both ports have the same identifiers and no serial number, so the vendor and product selectors
  // can't tell them apart; only Port can.
  const std::vector<PortDetails> twins = {usb("/dev/ttyUSB0", "0403", "6001"), usb("/dev/ttyUSB1", "0403", "6001")};
  // In the row where a single match wins, the native port is skipped for not being USB, which
  // leaves one match, and resolvePort returns it before it looks at Port. In the "0x12ab" row the
  // prefix is dropped and "12ab" then equals "12AB" by case folding.
  const std::vector<ResolveCase> cases = {
      {"path without selector", selector("/dev/ttyUSB0", "", "", ""), {}, "/dev/ttyUSB0", ""},
      {"AUTO names no port", selector("AUTO", "", "", ""), {}, "",
       "serial port is not configured and no USB selector was provided"},
      {"empty names no port", selector("", "", "", ""), {}, "",
       "serial port is not configured and no USB selector was provided"},
      {"vendor only picks the matching adapter", selector("", "0x12ab", "", ""),
       {usb("/dev/ttyUSB0", "12AB", "0001"), usb("/dev/ttyUSB1", "34CD", "0001")}, "/dev/ttyUSB0", ""},
      {"list order kept when the first does not match", selector("", "34cd", "", ""),
       {usb("/dev/ttyUSB0", "12AB", "0001"), usb("/dev/ttyUSB1", "34CD", "0001")}, "/dev/ttyUSB1", ""},
      {"ambiguous without port", selector("", "0403", "6001", ""), twins, "",
       "USB serial selector is ambiguous; matching ports: /dev/ttyUSB0, /dev/ttyUSB1 (configure usb_serial)"},
      {"port picks among matches ignoring case, spelled as enumerated", selector("/dev/ttyusb1", "0403", "6001", ""),
       twins, "/dev/ttyUSB1", ""},
      {"port naming no match keeps the ambiguity", selector("/dev/ttyUSB7", "0403", "6001", ""), twins, "",
       "USB serial selector is ambiguous; matching ports: /dev/ttyUSB0, /dev/ttyUSB1 (configure usb_serial)"},
      {"auto port keeps the ambiguity", selector("Auto", "0403", "6001", ""), twins, "",
       "USB serial selector is ambiguous; matching ports: /dev/ttyUSB0, /dev/ttyUSB1 (configure usb_serial)"},
      {"single match wins over the configured port", selector("/dev/ttyUSB3", "0403", "", ""),
       {usb("/dev/ttyUSB0", "0403", "6001"), native("/dev/ttyUSB3")}, "/dev/ttyUSB0", ""},
      {"serial number ignores case", selector("", "", "", "abc"),
       {usb("/dev/ttyUSB0", "0403", "6001", "XYZ"), usb("/dev/ttyUSB1", "0403", "6001", "ABC")}, "/dev/ttyUSB1", ""},
      {"non-USB port never matches", selector("", "", "", "abc"), {PortDetails{"/dev/ttyS0", "", "", "abc", false}},
       "", "no USB serial port matches VID=\"\" PID=\"\" serial=\"abc\""},
      {"no match names the selector as configured", selector("", "12ab", "", ""),
       {usb("/dev/ttyUSB0", "34cd", "0001")}, "", "no USB serial port matches VID=\"12ab\" PID=\"\" serial=\"\""},
      {"no ports at all", selector("", "0X12AB", "00ff", "s\"1"), {}, "",
       "no USB serial port matches VID=\"0X12AB\" PID=\"00ff\" serial=\"s\\\"1\""},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnumeration e{c.ports};
    auto got = resolvePort(e.func(), c.opts);
    // An empty wantErr marks a row that must succeed. The ASSERT comes before *got because only a
    // result with a value may be dereferenced, and its message, which calls error(), is evaluated
    // only on failure.
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().text(), c.wantErr);
    }
  }
}

// Without a selector resolvePort returns Port before it reaches the enumeration, so the count
// stays 0 although a port is on offer.
TEST(ResolvePort, ConfiguredPathDoesNotEnumerate) {
  FakeEnumeration e{{usb("/dev/ttyUSB0", "0403", "6001")}};
  auto got = resolvePort(e.func(), selector("/dev/ttyAMA0", "", "", ""));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "/dev/ttyAMA0");
  EXPECT_EQ(e.calls, 0);
}

TEST(ResolvePort, EnumeratesAfreshOnEveryCall) {
  FakeEnumeration e{{usb("/dev/ttyUSB0", "0403", "6001")}};
  auto opts = selector("", "0403", "", "");
  ASSERT_EQ(resolvePort(e.func(), opts).value(), "/dev/ttyUSB0");
  // The same adapter turns up under another name, as after replugging; a remembered result would
  // still give /dev/ttyUSB0.
  e.ports = {usb("/dev/ttyUSB4", "0403", "6001")};
  ASSERT_EQ(resolvePort(e.func(), opts).value(), "/dev/ttyUSB4");
  EXPECT_EQ(e.calls, 2);
}

TEST(ResolvePort, MissingEnumerationWithSelector) {
  // nullptr becomes an empty EnumerateFunc. The configured Port is no fallback here: once a
  // selector is set, a missing enumeration is an error.
  auto got = resolvePort(nullptr, selector("/dev/ttyUSB0", "0403", "", ""));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "USB serial enumeration is unavailable");
  // Without a selector the enumeration is not needed.
  EXPECT_EQ(resolvePort(nullptr, selector("/dev/ttyUSB0", "", "", "")).value(), "/dev/ttyUSB0");
}

TEST(ResolvePort, EnumerationErrorIsWrapped) {
  const base::Error cause = base::newError("Error while enumerating serial ports");
  EnumerateFunc failing = [&]() -> base::Result<std::vector<PortDetails>> { return std::unexpected(cause); };
  auto got = resolvePort(failing, selector("", "0403", "", ""));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "enumerate serial ports: Error while enumerating serial ports");
  // Wrapping adds text in front but keeps the cause, so callers can still recognise it by identity
  // and not by its wording.
  EXPECT_TRUE(base::errorIs(got.error(), cause));
}

TEST(EqualSelector, Table) {
  struct Row {
    const char* want;
    const char* got;
    bool hex;
    bool match;
  };
  // Two rows traced: "0x0x12ab" loses one prefix and becomes "0x12ab", which differs from "12ab"
  // at the second character. "\xff" and "\xfe" both decode to -1, so the raw bytes are compared
  // and differ.
  const Row rows[] = {
      {"", "anything", true, true},
      {"", "", false, true},
      {"0x12AB", "12AB", true, true},
      {"0X12ab", "12AB", true, true},
      {"12ab", "12AB", true, true},
      {"12AB", "12AB", true, true},
      {"12ab", "0x12AB", true, true},  // the enumerated side may carry the prefix too
      {"012ab", "12AB", true, false},  // leading zeros count
      {"12ab ", "12AB", true, false},  // nothing is trimmed
      {" 12ab", "12AB", true, false},
      {"0x0x12ab", "12ab", true, false},  // only one prefix goes
      {"0x12ab", "12ab", false, false},   // plain text keeps the prefix
      {"abc", "ABC", false, true},
      {"abc", "ABCD", false, false},
      {"straße", "STRASSE", false, false},  // simple case mapping only, as letters pair up one to one
      {"émile", "ÉMILE", false, true},
      {"\xff", "\xfe", false, false},  // invalid bytes must match exactly
      {"\xff", "\xff", false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.want) + " vs " + r.got);
    EXPECT_EQ(equalSelector(r.want, r.got, r.hex), r.match);
  }
}

TEST(SelectorMatches, AllThreeFieldsMustHold) {
  const PortDetails p = usb("/dev/ttyUSB0", "0403", "6001", "A10K");
  EXPECT_TRUE(selectorMatches(p, selector("", "0x0403", "0x6001", "a10k")));
  // An empty selector matches any port here; resolvePort keeps that from selecting everything by
  // checking hasSelector first.
  EXPECT_TRUE(selectorMatches(p, selector("", "", "", "")));
  EXPECT_FALSE(selectorMatches(p, selector("", "0403", "6002", "")));
  // A matching beginning is not enough: "A10" runs out while "A10K" still has a character left.
  EXPECT_FALSE(selectorMatches(p, selector("", "0403", "6001", "A10")));
  EXPECT_FALSE(selectorMatches(p, selector("", "0404", "6001", "A10K")));
}

}  // namespace
}  // namespace re300
