// The monitoring agent's configuration: every section record with its keys and
// defaults, loading from the agent's YAML file, and the validation pass that
// accepts exactly the configurations the agent accepts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace config {

struct YamlNode;

// A signed 64-bit count of nanoseconds, written in the file as duration text
// ("100ms", "2s", "1m30s", a bare "0").
class Duration {
 public:
  constexpr Duration() = default;
  template <class Rep, class Period>
  constexpr Duration(std::chrono::duration<Rep, Period> d)  // NOLINT: implicit on purpose
      : ns_(std::chrono::duration_cast<base::Duration>(d).count()) {}

  // The span as the platform's duration.
  constexpr base::Duration D() const { return base::Duration(ns_); }

  // Decoding hook: the node's scalar text, parsed as duration text. A failed
  // parse reads "invalid duration %q: <cause>" and wraps the parser's error.
  base::Error UnmarshalYAML(const YamlNode& node);

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;

 private:
  std::int64_t ns_ = 0;
};

// The kind of RE300 link: exactly "serial", "mock" or "disabled" (letter case
// matters). Only "serial" describes a link to a card.
using Mode = std::string;
inline constexpr std::string_view ModeSerial = "serial";
inline constexpr std::string_view ModeMock = "mock";
inline constexpr std::string_view ModeDisabled = "disabled";

struct LogConfig {
  std::string Level = "info";
  std::string Format = "text";

  bool operator==(const LogConfig&) const = default;
};

struct APIConfig {
  std::string Listen = "127.0.0.1:8730";

  bool operator==(const APIConfig&) const = default;
};

// The link to the RE300 card.
struct RE300Config {
  config::Mode Mode = std::string(ModeMock);
  std::string Port;  // device path, or "auto" (any case) to resolve by the USB selectors
  std::string USBVID;
  std::string USBPID;
  std::string USBSerialNumber;
  std::int64_t Baud = 115200;
  std::int64_t DataBits = 8;
  std::string Parity = "none";
  std::string StopBits = "1";
  std::string FlowControl = "none";
  std::int32_t Address = 0;
  Duration ReadTimeout = std::chrono::milliseconds(100);
  Duration Timeout = std::chrono::seconds(2);
  Duration ReconnectDelay = std::chrono::seconds(1);

  bool operator==(const RE300Config&) const = default;
};

struct NovaStarReceivingCardConfig {
  std::uint8_t Output = 0;
  std::uint16_t Board = 0;

  bool operator==(const NovaStarReceivingCardConfig&) const = default;
};

struct NovaStarControllerConfig {
  std::string ID;
  std::string Model;
  std::string Port;
  std::string USBVID;
  std::string USBPID;
  std::string USBSerial;
  std::int64_t USBOrdinal = 0;
  bool Required = false;
  std::uint8_t Output = 0;
  std::uint16_t Board = 0;
  std::optional<std::int64_t> ReceivingExpected;
  std::vector<NovaStarReceivingCardConfig> ReceivingCards;

  bool operator==(const NovaStarControllerConfig&) const = default;
};

struct NovaStarConfig {
  bool Enabled = false;
  std::int64_t ExpectedControllers = 0;
  Duration Interval = std::chrono::seconds(10);
  Duration Timeout = std::chrono::seconds(3);
  Duration ModulePresenceInterval;
  std::vector<NovaStarControllerConfig> Controllers;

  bool operator==(const NovaStarConfig&) const = default;
};

struct HostConfig {
  bool Enabled = true;
  bool AlertsEnabled = true;
  Duration Interval = std::chrono::seconds(30);
  std::string DiskPath;
  std::uint64_t DiskWarnFreeBytes = 5368709120ULL;  // 5 GiB
  double DiskWarnFreePercent = 10;
  double SpoolWarnPercent = 80;
  std::uint64_t AgentMemoryWarnBytes = 536870912ULL;  // 512 MiB
  std::vector<std::string> ProcessNames;

  bool operator==(const HostConfig&) const = default;
};

struct PollConfig {
  Duration Status = std::chrono::seconds(3);
  Duration Slow = std::chrono::seconds(60);
  bool PowerSupply = false;

  bool operator==(const PollConfig&) const = default;
};

struct MQTTConfig {
  std::string BrokerURL;
  std::string ClientID;
  std::string Username;
  std::string Password;
  std::string CAFile;
  std::string TopicRoot = "platform/v1/devices";
  Duration ACKTimeout = std::chrono::seconds(30);

  bool operator==(const MQTTConfig&) const = default;
};

struct CameraConfig {
  bool Enabled = false;
  std::string ID = "front";
  std::string Device;
  std::int64_t Width = 1280;
  std::int64_t Height = 720;
  std::int64_t FrameRate = 25;
  std::int64_t WarmupFrames = 10;
  Duration Timeout = std::chrono::seconds(15);
  std::string FFmpegPath = "/usr/bin/ffmpeg";

  bool operator==(const CameraConfig&) const = default;
};

struct RemoteOperationsConfig {
  bool Enabled = false;
  std::string URL;
  Duration PollInterval = std::chrono::seconds(10);
  std::string ArtifactsDir = "remote-operations";
  CameraConfig Camera;

  bool operator==(const RemoteOperationsConfig&) const = default;
};

struct PlatformConfig {
  std::string Transport = "log";
  std::string URL;
  std::string DeviceID;
  std::string Token;
  std::string ProvisionURL;
  std::string BootstrapToken;
  std::string IdentityFile = "platform-identity.json";
  MQTTConfig MQTT;
  Duration Heartbeat = std::chrono::seconds(60);
  Duration Telemetry = std::chrono::seconds(60);
  Duration Flush = std::chrono::seconds(15);
  std::string SpoolDir = "spool";
  std::int64_t SpoolMax = 5000;
  std::int64_t BatchSize = 100;
  RemoteOperationsConfig RemoteOperations;

  bool operator==(const PlatformConfig&) const = default;
};

struct RelayBoardConfig {
  bool Enabled = false;
  Duration Interval = std::chrono::seconds(1);
  std::string Port;
  std::string USBVID;
  std::string USBPID;
  std::string USBSerial;
  std::int64_t Baud = 9600;
  std::uint8_t Address = 0x55;
  Duration Timeout = std::chrono::seconds(1);
  std::int64_t SendingPowerRelay = 1;
  bool CoilOnCutsSendingPower = true;
  std::vector<std::int64_t> AudibleRelays = {3, 4};
  std::vector<std::int64_t> ReservedRelays = {2};

  bool operator==(const RelayBoardConfig&) const = default;
};

struct CarrierWatchdogConfig {
  bool Enabled = false;
  std::uint8_t Address = 0x55;
  Duration RefreshInterval = std::chrono::seconds(10);

  bool operator==(const CarrierWatchdogConfig&) const = default;
};

struct CarrierConfig {
  bool Enabled = false;
  std::string I2CDevice = "/dev/i2c-1";
  std::uint8_t EEPROMAddress = 0x50;
  CarrierWatchdogConfig Watchdog;

  bool operator==(const CarrierConfig&) const = default;
};

struct ManufacturingTestConfig {
  bool Enabled = false;
  std::string Profile = "/etc/corvane/test-profile.yaml";
  std::string StateDir = "manufacturing-tests";
  std::string ControlToken;
  std::string CommissioningStatus = "/var/lib/peltrane/status.json";

  bool operator==(const ManufacturingTestConfig&) const = default;
};

// The root record. Copying it copies every list.
struct Config {
  std::string TotemID = "totem-dev";
  LogConfig Log;
  APIConfig API;
  RE300Config RE300;
  NovaStarConfig NovaStar;
  HostConfig Host;
  PollConfig Poll;
  PlatformConfig Platform;
  RelayBoardConfig RelayBoard;
  CarrierConfig Carrier;
  ManufacturingTestConfig ManufacturingTest;

  // The first rule the record breaks, in the fixed order of the pass, or no
  // error. Pure: reads the record and nothing else.
  base::Error Validate() const;

  bool operator==(const Config&) const = default;
};

// A new record holding every default; its lists are fresh on every call.
Config Default();

// Reads, strictly decodes and validates the configuration file at path. An
// empty path or a missing file gives the defaults, unvalidated.
base::Result<Config> Load(std::string_view path);

// As Load, but leaves the record in out even on failure: the defaults overlaid
// with whatever was decoded before the failure.
base::Error LoadInto(std::string_view path, Config& out);

// The USB id rule of the RE300 link: empty, or one to four hexadecimal digits
// after an optional 0x prefix.
base::Error validateUSBID(std::string_view name, std::string_view value);

// Whether a listen address binds only the loopback interface, judged from its
// text alone.
bool isLoopback(std::string_view addr);

}  // namespace config
