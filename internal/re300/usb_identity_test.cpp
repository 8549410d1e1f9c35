#include "internal/re300/usb_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace re300 {
namespace {

namespace fs = std::filesystem;

// A sysfs tree as the kernel lays out a USB serial adapter, its tty class
// link and a device node (a plain file standing for it), plus a by-id link.
struct FakeSysfs : ::testing::Test {
  const testsupport::TempDir dir{"usb-identity-"};
  const fs::path& root = dir.path();

  void SetUp() override {
    fs::create_directories(root / "dev/serial/by-id");
    fs::create_directories(root / "sys/class/tty");
  }

  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text << '\n'; }

  // ttyName on a USB device with these attributes (serial empty: none).
  void adapter(const std::string& ttyName, const std::string& vid, const std::string& pid, const std::string& serial) {
    const fs::path usb = root / "sys/devices/pci0000:00/usb1" / ("1-" + ttyName);
    const fs::path port = usb / (ttyName + "-if") / ttyName;
    fs::create_directories(port);
    write(usb / "idVendor", vid);
    write(usb / "idProduct", pid);
    if (!serial.empty()) write(usb / "serial", serial);
    fs::create_directories(root / "sys/class/tty" / ttyName);
    fs::create_directory_symlink(port, root / "sys/class/tty" / ttyName / "device");
    write(root / "dev" / ttyName, "");
  }

  std::optional<UsbIdentity> identity(const fs::path& dev) { return usbIdentityOf(dev.string(), (root / "sys").string()); }
};

TEST_F(FakeSysfs, ReadsTheAdapterBehindTheNodeAndItsLinks) {
  adapter("ttyUSB0", "0403", "6001", "RE300-0001");
  adapter("ttyUSB1", "10C4", "EA60", "");
  fs::create_symlink(root / "dev/ttyUSB1", root / "dev/serial/by-id/usb-cp210x");

  EXPECT_EQ(identity(root / "dev/ttyUSB0"), (UsbIdentity{"0403", "6001", "RE300-0001"}));
  // Upper-case hexadecimal is taken in lower case; no serial file, no serial.
  EXPECT_EQ(identity(root / "dev/serial/by-id/usb-cp210x"), (UsbIdentity{"10c4", "ea60", ""}));
}

TEST_F(FakeSysfs, NoIdentityForMissingOrNonUSBDevices) {
  write(root / "dev/pts7", "");  // a tty with no device behind it, as a pseudo-terminal
  fs::create_directories(root / "sys/class/tty/ttyAMA0/device");  // a UART: no idVendor on the way up
  write(root / "dev/ttyAMA0", "");
  EXPECT_EQ(identity(root / "dev/ttyUSB9"), std::nullopt);
  EXPECT_EQ(identity(root / "dev/pts7"), std::nullopt);
  EXPECT_EQ(identity(root / "dev/ttyAMA0"), std::nullopt);
}

TEST(FindAdapter, MatchesVendorProductAndExactSerial) {
  const std::vector<PortDetails> ports = {
      {"/dev/ttyS0", "", "", "", false},
      {"/dev/ttyUSB0", "0403", "6001", "RE300-0002", true},
      {"/dev/ttyUSB1", "0403", "6001", "re300-0001", true},  // the serial differs in case: another adapter
      {"/dev/ttyUSB2", "0403", "6001", "RE300-0001", true},
  };
  const EnumerateFunc enumerate = [&] { return base::Result<std::vector<PortDetails>>(ports); };
  auto got = findAdapter(enumerate, {"0403", "6001", "RE300-0001"});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, "/dev/ttyUSB2");

  auto none = findAdapter(enumerate, {"0403", "6015", "RE300-0001"});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(),
            "the tested card's adapter VID=\"0403\" PID=\"6015\" serial=\"RE300-0001\" is not connected");
  // An adapter without a serial number is not one with any serial number.
  EXPECT_FALSE(isAdapter(ports[1], {"0403", "6001", ""}));
  EXPECT_FALSE(isAdapter(ports[0], {"", "", ""}));
}

}  // namespace
}  // namespace re300
