// Validation of the platform section: transport and credentials, reporting
// intervals, spool and batch, remote operations and the camera. Messages
// print the transport and the URLs, never a token, user name or password:
// a URL's user information is hidden, since it may hold the MQTT user name
// or a password.
#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/config/text.h"
#include "internal/config/url.h"
#include "internal/config/validate.h"

namespace config {
namespace {

using namespace std::chrono_literals;

bool setTogether(const std::string& a, const std::string& b) { return a.empty() == b.empty(); }

bool hasProvisioning(const PlatformConfig& p) { return !p.ProvisionURL.empty() && !p.BootstrapToken.empty(); }

base::Error validateHTTPS(const PlatformConfig& p) {
  if (p.URL.empty()) return base::newError("platform.url is required when platform.transport is \"https\"");
  if (!isWebURL(p.URL)) {
    return base::newError(fmt::format("platform.url {} must be an http(s) URL", base::quote(hideUserInfo(p.URL))));
  }
  if (!setTogether(p.DeviceID, p.Token)) {
    return base::newError("platform.device_id and platform.token must be set together");
  }
  if (!setTogether(p.ProvisionURL, p.BootstrapToken)) {
    return base::newError("platform.provision_url and platform.bootstrap_token must be set together");
  }
  bool credentials = !p.DeviceID.empty() && !p.Token.empty();
  if (!credentials && !hasProvisioning(p)) {
    return base::newError("platform https requires device_id and token, or provision_url and bootstrap_token");
  }
  if (p.IdentityFile.empty()) return base::newError("platform.identity_file must be set");
  if (hasProvisioning(p) && !isWebURL(p.ProvisionURL)) {
    return base::newError(
        fmt::format("platform.provision_url {} must be an http(s) URL", base::quote(hideUserInfo(p.ProvisionURL))));
  }
  return {};
}

base::Error validateMQTT(const PlatformConfig& p) {
  const MQTTConfig& m = p.MQTT;
  bool credentials = !p.DeviceID.empty() && !m.BrokerURL.empty() && !m.ClientID.empty() &&
                     !m.Username.empty() && !m.Password.empty();
  if (!credentials && !hasProvisioning(p)) {
    return base::newError(
        "platform mqtt requires device and MQTT credentials, or provision_url and bootstrap_token");
  }
  if (!setTogether(p.ProvisionURL, p.BootstrapToken)) {
    return base::newError("platform.provision_url and platform.bootstrap_token must be set together");
  }
  if (p.IdentityFile.empty()) return base::newError("platform.identity_file must be set");
  if (credentials && !isBrokerURL(m.BrokerURL)) {
    return base::newError(fmt::format("platform.mqtt.broker_url {} must be an mqtt(s) or tcp/ssl URL",
                                      base::quote(hideUserInfo(m.BrokerURL))));
  }
  if (m.TopicRoot.find_first_not_of('/') == std::string::npos) {
    return base::newError("platform.mqtt.topic_root must be set");
  }
  if (m.ACKTimeout.D() <= 0ns) return base::newError("platform.mqtt.ack_timeout must be positive");
  return {};
}

base::Error validateTransport(const PlatformConfig& p) {
  if (p.Transport == "log") return {};
  if (p.Transport == "https") return validateHTTPS(p);
  if (p.Transport == "mqtt") return validateMQTT(p);
  return base::newError(fmt::format("platform.transport {} is not one of \"log\", \"https\", \"mqtt\"",
                                    base::quote(p.Transport)));
}

base::Error validateReporting(const PlatformConfig& p) {
  if (p.Heartbeat.D() <= 0ns) {
    return base::newError(
        "platform.heartbeat must be positive: it is the only signal that detects a dead PC, a crashed "
        "agent or a severed network");
  }
  if (p.Telemetry.D() <= 0ns) return base::newError("platform.telemetry must be positive");
  if (p.Flush.D() <= 0ns) return base::newError("platform.flush must be positive");
  if (isBlank(p.SpoolDir)) return base::newError("platform.spool_dir must be set");
  if (p.SpoolMax <= 0) return base::newError("platform.spool_max must be positive");
  if (p.BatchSize <= 0) return base::newError("platform.batch_size must be positive");
  if (p.BatchSize > 100) return base::newError("platform.batch_size must not exceed collector limit 100");
  return {};
}

base::Error validateCamera(const CameraConfig& c) {
  if (!c.Enabled) return {};
  if (isBlank(c.ID) || hasSurroundingSpace(c.ID)) {
    return base::newError("platform.remote_operations.camera.id must be set without surrounding whitespace");
  }
  if (!c.Device.starts_with('/')) {
    return base::newError("platform.remote_operations.camera.device must be an absolute path");
  }
  if (c.Width < 1 || c.Height < 1 || c.Width > 7680 || c.Height > 4320) {
    return base::newError("platform.remote_operations.camera dimensions are invalid");
  }
  if (c.FrameRate < 1 || c.FrameRate > 240) {
    return base::newError("platform.remote_operations.camera.frame_rate must be between 1 and 240");
  }
  if (c.WarmupFrames < 0 || c.WarmupFrames > 300) {
    return base::newError("platform.remote_operations.camera.warmup_frames must be between 0 and 300");
  }
  if (c.Timeout.D() <= 0ns || isBlank(c.FFmpegPath)) {
    return base::newError("platform.remote_operations.camera timeout and ffmpeg_path must be set");
  }
  return {};
}

base::Error validateRemoteOperations(const PlatformConfig& p) {
  const RemoteOperationsConfig& r = p.RemoteOperations;
  if (!r.Enabled) return {};
  if (p.Transport != "https" && p.Transport != "mqtt") {
    return base::newError("platform.remote_operations requires platform.transport \"https\" or \"mqtt\"");
  }
  if (p.Transport == "https" && !isWebURL(r.URL)) {
    return base::newError("platform.remote_operations.url must be an http(s) platform base URL");
  }
  if (r.PollInterval.D() < 1s) {
    return base::newError("platform.remote_operations.poll_interval must be at least 1s");
  }
  if (isBlank(r.ArtifactsDir)) return base::newError("platform.remote_operations.artifacts_dir must be set");
  return validateCamera(r.Camera);
}

}  // namespace

base::Error validatePlatform(const Config& cfg) {
  if (auto err = validateTransport(cfg.Platform)) return err;
  if (auto err = validateReporting(cfg.Platform)) return err;
  return validateRemoteOperations(cfg.Platform);
}

}  // namespace config
