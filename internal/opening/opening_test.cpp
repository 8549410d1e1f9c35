// The read-only opening: the same refusals as envobench's opening, and a
// client over the port the configuration names.
#include "internal/opening/opening.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "testing/temp_config.h"
#include "internal/re300/command_ids.h"
#include "internal/re300/reach.h"
#include "proto/re300/re300.pb.h"

namespace opening {
namespace {

using testsupport::TempConfigDir;

// The read-only link of the configuration at configPath, a failure noting a
// missing file, as re300-diag opens it from -config.
base::Result<ReadOnlyLink> openReadOnly(const std::string& configPath) {
  auto cfg = loadConfig(configPath);
  if (!cfg) return std::unexpected(cfg.error());
  auto link = openReadOnlyFrom(*cfg);
  if (!link) return std::unexpected(withMissingConfigNote(link.error(), configPath));
  return link;
}

TEST(OpenReadOnly, RefusesWhatTheBenchOpeningRefuses) {
  TempConfigDir dir;
  const std::string mock = dir.write("re300:\n  mode: mock\n", "mock.yaml");
  const std::string badBaud = dir.write("re300:\n  mode: serial\n  port: /dev/null\n  baud: -5\n", "baud.yaml");
  const std::string modeText = "re300.mode must be \"serial\"";
  struct Case {
    std::string path;
    std::string want;  // a prefix of the error text
  };
  for (const Case& c : std::vector<Case>{
           {"", "-config is required"},
           {"  ", "-config is required"},
           {mock, modeText},
           {(dir.dir() / "missing.yaml").string(), modeText},
           {badBaud, "re300.baud"},
       }) {
    auto opened = openReadOnly(c.path);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_TRUE(opened.error().text().starts_with(c.want)) << c.path << ": " << opened.error().text();
  }
}

// The agent's defaults stand in for a missing file; the failure they lead to
// says so on a line of its own, after the agent's message.
TEST(OpenReadOnly, NamesAMissingConfigurationFile) {
  TempConfigDir dir;
  const std::string missing = (dir.dir() / "typo.yaml").string();
  auto opened = openReadOnly(missing);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(),
            "re300.mode must be \"serial\"\nconfig " + missing + " was not found: the agent's defaults were used");
  auto mock = openReadOnly(dir.write("re300:\n  mode: mock\n", "mock.yaml"));
  ASSERT_FALSE(mock);
  EXPECT_EQ(mock.error().text(), "re300.mode must be \"serial\"") << "a file that exists is not noted";
}

// The client reads through the port the configuration names; the port is
// first opened by the read.
TEST(OpenReadOnly, ReadsThroughThePortOfTheConfiguration) {
  TempConfigDir dir;
  const std::string device = (dir.dir() / "no-such-tty").string();
  auto opened = openReadOnly(dir.write("re300:\n  mode: serial\n  port: " + device + "\n  timeout: 1s\n"));
  ASSERT_TRUE(opened) << opened.error().text();
  com::protobuf::gen::GetControlCardStatusRequest req;
  com::protobuf::gen::GetControlCardStatusResponse resp;
  const base::Error err =
      opened->reader().DiagnosticRead(base::Context::background(), re300::PIDGetControlCardStatus, req, resp);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.text().starts_with("write PID 67: ")) << err.text();
  EXPECT_NE(err.text().find(device), std::string::npos) << err.text();
  EXPECT_EQ(re300::reachOf(err), re300::Reach::notSent) << "the missing port took no frame";
  EXPECT_EQ(&opened->reader(), opened->diagnostics()) << "one and the same client";
  EXPECT_FALSE(opened->close());
}

// re300-diag's handle is the one envobench holds: a moved-from handle closes
// nothing, and closing the handle closes the client's transport.
TEST(OpenReadOnly, TheHandleClosesTheClient) {
  TempConfigDir dir;
  auto cfg = loadConfig(dir.write("re300:\n  mode: serial\n  port: " + (dir.dir() / "tty").string() + "\n"));
  ASSERT_TRUE(cfg) << cfg.error().text();
  std::optional<ReadOnlyLink> moved;
  {
    auto opened = openReadOnlyFrom(*cfg);
    ASSERT_TRUE(opened) << opened.error().text();
    moved.emplace(std::move(*opened));
  }  // the moved-from handle goes here
  auto before = moved->reader().Status(base::Context::background());
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text().find("closed"), std::string::npos) << before.error().text();
  EXPECT_FALSE(moved->close());
  auto after = moved->reader().Status(base::Context::background());
  ASSERT_FALSE(after);
  EXPECT_NE(after.error().text().find("re300 serial transport closed"), std::string::npos) << after.error().text();
}

TEST(OpenSerialLink, TakesTheClientOptionsFromTheConfiguration) {
  TempConfigDir dir;
  const std::string agent = dir.write("re300:\n  mode: serial\n  port: /dev/null\n  address: 3\n  timeout: 750ms\n");
  auto cfg = loadConfig(agent);
  ASSERT_TRUE(cfg) << cfg.error().text();
  auto link = openSerialLink(*cfg);
  ASSERT_TRUE(link) << link.error().text();
  EXPECT_NE(link->transport, nullptr);
  EXPECT_EQ(link->options.Address, 3);
  EXPECT_EQ(link->options.Timeout, std::chrono::milliseconds(750));
  EXPECT_TRUE(link->options.Logger.has_value());
}

// Where the settings look for the card, in the words the programs and the
// frame trace use: the USB selectors when any is set, the port otherwise.
TEST(PortWords, TheUSBSelectorsOrThePort) {
  const struct {
    const char* vid;
    const char* pid;
    const char* serial;
    const char* selectors;
    const char* words;
  } rows[] = {
      {"", "", "", "", "/dev/ttyS0"},
      {"0403", "6001", "", "0403:6001", "USB 0403:6001"},
      {"0403", "6001", "RE300-1", "0403:6001:RE300-1", "USB 0403:6001:RE300-1"},
      {"", "", "RE300-1", "::RE300-1", "USB ::RE300-1"},
  };
  for (const auto& r : rows) {
    config::RE300Config c;
    c.Port = "/dev/ttyS0";
    c.USBVID = r.vid;
    c.USBPID = r.pid;
    c.USBSerialNumber = r.serial;
    SCOPED_TRACE(r.words);
    EXPECT_EQ(usbSelectors(c), r.selectors);
    EXPECT_EQ(traceLink(c).usb, r.selectors);
    EXPECT_EQ(portWords(c), r.words);
  }
}

}  // namespace
}  // namespace opening
