// The read-only opening: the same refusals as envobench's opening, and a
// client that never hands out the bench controls.
#include "internal/opening/opening.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/config/testing/temp_config.h"

namespace opening {
namespace {

using config::testing::TempConfigDir;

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

TEST(OpenReadOnly, NeverHandsOutTheBenchControls) {
  TempConfigDir dir;
  const std::string agent = dir.write("re300:\n  mode: serial\n  port: /dev/null\n  timeout: 1s\n");
  auto opened = openReadOnly(agent);
  ASSERT_TRUE(opened) << opened.error().text();
  std::shared_ptr<re300::Client> client = *opened;
  EXPECT_EQ(client->asBenchController(), nullptr);
  EXPECT_NE(client->asDiagnosticCaller(), nullptr);
  EXPECT_FALSE(client->Close());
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

}  // namespace
}  // namespace opening
