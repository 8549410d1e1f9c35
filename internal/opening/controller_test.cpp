// Opening the controller from configuration files: what is refused and with
// which text, and that a successful opening touches no serial port.
#include "internal/opening/controller.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "internal/config/config.h"
#include "testing/temp_config.h"
#include "internal/re300/client.h"
#include "internal/re300/read_only_client.h"
#include "internal/re300/serial_transport.h"

namespace opening {
namespace {

using testsupport::TempConfigDir;

// A successful opening gives an empty string, so a case that expects a message also fails when the
// opening wrongly succeeds.
std::string openError(const std::string& path) {
  auto opened = openController(path);
  return opened ? std::string() : opened.error().text();
}

std::string serialConfig(const std::string& port) {
  return "re300:\n  mode: serial\n  port: " + port + "\n  timeout: 1s\n  read_timeout: 50ms\n";
}

// Whether this process holds a descriptor on path.
bool holdsDescriptorOn(const std::string& path) {
  // Linux shows open descriptors here as symbolic links to their files. An entry that cannot be
  // read yields an empty path rather than an exception, so it simply does not match.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string() == path) return true;
  }
  return false;
}

TEST(OpenController, RefusesBeforeMakingAnything) {
  TempConfigDir dir;
  const std::string agent = dir.write(serialConfig("/dev/null"));
  const std::string mock = dir.write("re300:\n  mode: mock\n", "mock.yaml");
  const std::string disabled = dir.write("re300:\n  mode: disabled\n", "disabled.yaml");
  // The capital letter makes the loader itself refuse the file, so this path belongs to the second
  // loop; mock and disabled load well and are refused only by the opening.
  const std::string upper = dir.write("re300:\n  mode: Serial\n", "upper.yaml");
  const std::string noPort = dir.write("re300:\n  mode: serial\n", "noport.yaml");
  const std::string notYAML = dir.write("re300: [\n", "broken.yaml");
  const std::string modeText = "re300.mode must be \"serial\"";
  const std::string missing = (dir.dir() / "missing.yaml").string();
  // Starts with a line break because the note is joined to the mode error as a second line.
  const auto notFound = [](const std::string& path) {
    return "\nconfig " + path + " was not found: the agent's defaults were used";
  };
  struct Case {
    std::string path;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"", "-config is required"},
           {" \t\n ", "-config is required"},
           {missing, modeText + notFound(missing)},            // defaults: mode mock
           {agent + " ", modeText + notFound(agent + " ")},    // the blank is kept: no such file
           {mock, modeText},
           {disabled, modeText},
       }) {
    SCOPED_TRACE("-config \"" + c.path + "\"");
    EXPECT_EQ(openError(c.path), c.want);
  }
  // Whatever the loader says about a broken or invalid file reaches the
  // caller unchanged.
  for (const std::string& path : {notYAML, upper, noPort}) {
    SCOPED_TRACE(path);
    auto loaded = config::Load(path);
    ASSERT_FALSE(loaded.has_value());
    // The expected text comes from config::Load itself, so the loop checks that it is passed on
    // and does not fix its wording.
    EXPECT_EQ(openError(path), loaded.error().text());
  }
}

// A client that offers no bench controls (the read-only one) is refused,
// and closed, before anything is sent.
TEST(OpenController, RefusesAClientWithoutBenchControls) {
  TempConfigDir dir;
  auto cfg = config::Load(dir.write(serialConfig("/dev/null")));
  ASSERT_TRUE(cfg) << cfg.error().text();
  // Kept outside the factory so that the client can still be questioned after the opening has
  // refused it and dropped its own reference.
  std::shared_ptr<re300::Client> made;
  auto card = openControllerFrom(*cfg, [&made](std::shared_ptr<re300::Transport> t, re300::Options o) {
    made = re300::NewReadOnly(std::move(t), std::move(o));
    return made;
  });
  ASSERT_FALSE(card);
  EXPECT_EQ(card.error().text(), "RE300 client does not support bench controls");
  ASSERT_NE(made, nullptr);
  auto status = made->Status(base::Context::background());
  ASSERT_FALSE(status);
  // ErrSerialClosed shows that the refusal closed the client's transport and did not merely drop
  // it.
  EXPECT_TRUE(base::errorIs(status.error(), re300::ErrSerialClosed)) << status.error().text();
}

TEST(OpenController, PassesTheTransportsRefusalOfTheLineSettingsUnchanged) {
  struct Case {
    void (*change)(config::RE300Config&);
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {[](config::RE300Config& r) { r.Baud = 0; }, "serial baud rate must be positive"},
           {[](config::RE300Config& r) { r.DataBits = 9; }, "serial data bits must be between 5 and 8"},
           {[](config::RE300Config& r) { r.ReadTimeout = std::chrono::seconds(0); },
            "serial read timeout must be positive"},
           {[](config::RE300Config& r) { r.Parity = "mark"; }, "unsupported serial parity \"mark\""},
           {[](config::RE300Config& r) { r.StopBits = "3"; }, "unsupported serial stop bits \"3\""},
       }) {
    SCOPED_TRACE(c.want);
    // The settings are built in memory, so config::Load does not run and the bad value reaches the
    // transport's own check. Each case changes one field of otherwise working settings, for
    // example 9 data bits, one above the upper limit of 8.
    config::Config cfg = config::Default();
    cfg.RE300.Mode = "serial";
    cfg.RE300.Port = "/dev/null";
    c.change(cfg.RE300);
    auto opened = openControllerFrom(cfg);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().text(), c.want);
  }
}

TEST(OpenController, OpensNoPortUntilTheFirstExchange) {
  // A pseudo-terminal supplies a real device path without hardware. Its device side refuses to
  // open until unlockpt has run, so without that step an early attempt to open the port would fail
  // and go unnoticed by the descriptor check below.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string device = ::ptsname(master);
  TempConfigDir dir;

  auto opened = openController(dir.write(serialConfig(device)));
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(&opened->bench(), opened->client().asBenchController()) << "one and the same client";
  EXPECT_EQ(opened->diagnostics(), opened->client().asDiagnosticCaller());
  // The test itself holds only the master side, which is listed under another path, so a match
  // could come only from the opening.
  EXPECT_FALSE(holdsDescriptorOn(device));
  EXPECT_FALSE(opened->close());
  ::close(master);
}

TEST(OpenController, AMissingDeviceShowsUpAtTheFirstOperation) {
  TempConfigDir dir;
  const std::string device = (dir.dir() / "no-such-tty").string();
  auto opened = openController(dir.write(serialConfig(device)));
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  auto status = opened->client().Status(base::Context::background());
  ASSERT_FALSE(status.has_value());
  // rfind with position 0 is a prefix test: the message must begin with the failed request, while
  // the device's path may follow anywhere.
  EXPECT_EQ(status.error().text().rfind("write PID 67: ", 0), 0u) << status.error().text();
  EXPECT_NE(status.error().text().find(device), std::string::npos) << status.error().text();
}

TEST(OpenController, TwoOpeningsShareNothing) {
  TempConfigDir dir;
  const std::string path = dir.write(serialConfig((dir.dir() / "tty").string()));
  auto first = openController(path);
  auto second = openController(path);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(&first->client(), &second->client());
  // Closed before the second client is used, since shared state would show up there as a closed
  // transport.
  EXPECT_FALSE(first->close());
  // Closing one leaves the other usable: its operation fails on the missing
  // device, not on a closed transport.
  auto status = second->client().Status(base::Context::background());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text().find("closed"), std::string::npos) << status.error().text();
}

// The handle closes the client when it goes: an operation through a client
// kept past the handle finds the transport closed.
TEST(OpenController, TheHandleClosesTheClientWhenItGoes) {
  TempConfigDir dir;
  const std::string path = dir.write(serialConfig((dir.dir() / "tty").string()));
  re300::Client* client = nullptr;
  std::optional<Controller> kept;
  {
    auto opened = openController(path);
    ASSERT_TRUE(opened.has_value());
    // opened is destroyed at the end of this block with its client moved out, so the first Status
    // call below still finds a client that nobody has closed.
    kept.emplace(std::move(*opened));
  }
  client = &kept->client();
  auto before = client->Status(base::Context::background());
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().text().find("closed"), std::string::npos) << "a moved-from handle closes nothing";
  // close() keeps the client object alive, so the raw pointer remains valid for the call that
  // follows.
  EXPECT_FALSE(kept->close());
  auto after = client->Status(base::Context::background());
  ASSERT_FALSE(after.has_value());
  EXPECT_NE(after.error().text().find("re300 serial transport closed"), std::string::npos) << after.error().text();
}

}  // namespace
}  // namespace opening
