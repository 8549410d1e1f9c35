/*
 * Checks the matching rule through ofCard, with no real hardware. The builders make recorded links
 * and reached cards, a table pairs them with the expected answer, and one parameterized test runs
 * every row. Symbolic links need real files, so they have a test of their own in a temporary
 * directory. The last test covers how an identity is formed from raw bytes.
 */
#include "internal/handback/matching.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace handback {
namespace {

const CardIdentity cardA{.uuid = "52453330", .name = "RE300-SIM"};
const CardIdentity cardB{.uuid = "0badcafe", .name = "OTHER"};

// What the record's link and the card reached now hold in each case; the
// paths are under one temporary directory, where /dev/ttyUSB0 is a device
// file and by-id a link to it.
struct MatchCase {
  std::string name;
  CardIdentity recordCard;
  RecordedLink recorded;
  ReachedCard reached;
  bool of = false;
};

// Lets a failing case print its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const MatchCase& c) { return os << c.name; }

RecordedLink usbLink(std::string vid, std::string serial) {
  RecordedLink l;
  l.port = "/dev/ttyUSB0";
  l.device = "/dev/ttyUSB0";
  l.adapterVid = std::move(vid);
  l.adapterPid = "6001";
  l.adapterSerial = std::move(serial);
  return l;
}

// The device differs from usbLink's by default while the configured port equals it, so a match or
// a mismatch has to come from the identity or the adapter.
ReachedCard usbCard(CardIdentity identity, std::string serial, std::string device = "/dev/ttyUSB1") {
  ReachedCard c{.identity = std::move(identity), .device = std::move(device)};
  c.adapter = UsbAdapter{"0403", "6001", std::move(serial)};
  c.configured = true;
  c.port = "/dev/ttyUSB0";
  return c;
}

RecordedLink portLink(std::string port, std::string device) {
  RecordedLink l;
  l.port = std::move(port);
  l.device = std::move(device);
  return l;
}

// No adapter is set, so sameLink goes on to compare paths and settings; an empty device stands for
// a card not opened yet.
ReachedCard portCard(std::string port, std::string device = "") {
  ReachedCard c{.device = std::move(device)};
  c.configured = true;
  c.port = std::move(port);
  return c;
}

// Example: with port /tmp/card on both sides and no device open, the path checks fail and the
// equal port with equal empty selectors matches. The selector 0X0403 is reduced to 0403 before it
// is compared.
const std::vector<MatchCase> cases = {
    {"SameIdentityOverAnotherAdapter", cardA, usbLink("0403", "A1"), usbCard(cardA, "B2"), true},
    {"AnotherIdentityAtTheSameAdapter", cardA, usbLink("0403", "A1"), usbCard(cardB, "A1", "/dev/ttyUSB0"), false},
    {"NoIdentityReadTheSameAdapterUnderANewName", cardA, usbLink("0x0403", "A1"), usbCard({}, "A1"), true},
    {"NoIdentityReadAnotherAdapterAtTheSameName", cardA, usbLink("0403", "A1"),
     usbCard({}, "B2", "/dev/ttyUSB0"), false},
    {"ACardThatTellsNoneAtTheSameAdapter", {}, usbLink("0403", "A1"), usbCard(cardB, "A1"), true},
    {"TheSameDevice", {}, portLink("/dev/pts/7", "/dev/pts/7"), portCard("/dev/other", "/dev/pts/7"), true},
    {"TheSameConfiguredPortNotOpenedYet", {}, portLink("/tmp/card", "/dev/pts/7"), portCard("/tmp/card"), true},
    {"AnotherConfiguredPort", {}, portLink("/tmp/card", "/dev/pts/7"), portCard("/tmp/other"), false},
    {"TheSameUsbSelectorInOtherLetters", {},
     RecordedLink{.port = "", .usbVid = "0403", .usbPid = "6001", .usbSerial = "A1"},
     ReachedCard{.configured = true, .usbVid = "0X0403", .usbPid = "6001", .usbSerial = "A1"}, true},
    {"NothingConfiguredOnEitherSide", {}, RecordedLink{}, ReachedCard{.configured = true}, false},
    {"NoSettingsAndAnotherDevice", {}, portLink("/tmp/card", "/dev/pts/7"), ReachedCard{.device = "/dev/pts/8"},
     false},
};

class RecordOfCard : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RecordOfCard, ByIdentityElseByLink) {
  const MatchCase& c = GetParam();
  Record r;
  r.card = c.recordCard;
  r.link = c.recorded;
  EXPECT_EQ(ofCard(r, c.reached), c.of);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RecordOfCard, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

// A link to the device is the device: a port configured by its
// /dev/serial/by-id/ name matches the record of the device it names.
TEST(RecordOfCard, ALinkToTheDeviceIsTheDevice) {
  testsupport::TempDir dir;
  const std::string device = dir.write("ttyUSB0", "");
  const std::string link = (dir.path() / "by-id").string();
  std::filesystem::create_symlink(device, link);
  Record r;
  r.link = portLink(device, device);
  EXPECT_TRUE(ofCard(r, portCard(link)));
  // Without settings only the opened device can match, here by resolving the link.
  EXPECT_TRUE(ofCard(r, ReachedCard{.device = link}));
  // The recorded device no longer exists, and the equal port does not help because the card is not
  // configured.
  r.link = portLink(device, (dir.path() / "gone").string());
  EXPECT_FALSE(ofCard(r, ReachedCard{.device = link}));
}

TEST(CardIdentity, IsTheUuidInLowerCaseHexadecimal) {
  // The length is passed because the bytes hold a zero, which would otherwise end the string
  // early; ab and ff check that high bytes are not sign-extended.
  const CardIdentity id = identityOf(std::string("RE\x30\xab\x00\xff", 6), "RE300-SIM");
  EXPECT_EQ(id.uuid, "524530ab00ff");
  EXPECT_EQ(id.name, "RE300-SIM");
  // No bytes give an empty uuid, and a name alone does not make an identity known.
  EXPECT_FALSE(identityOf("", "NONE").known());
}

}  // namespace
}  // namespace handback
