#include "internal/config/validate.h"

#include <string>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/config/text.h"

namespace config {
namespace {

using std::chrono_literals::operator""ns;

bool oneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed) {
    if (value == a) return true;
  }
  return false;
}

bool hasUSBSelector(const RE300Config& r) {
  return !r.USBVID.empty() || !r.USBPID.empty() || !r.USBSerialNumber.empty();
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The rules that apply when the mode is "serial", in order.
base::Error validateSerialLink(const RE300Config& r) {
  if (r.Port.empty() && !hasUSBSelector(r)) {
    return base::newError(
        fmt::format("re300.port or a USB selector is required when re300.mode is {}", base::quote(ModeSerial)));
  }
  if (equalFold(r.Port, "auto") && !hasUSBSelector(r)) {
    return base::newError("re300.port \"auto\" requires usb_vid, usb_pid, or usb_serial");
  }
  if (auto err = validateUSBID("re300.usb_vid", r.USBVID)) return err;
  if (auto err = validateUSBID("re300.usb_pid", r.USBPID)) return err;
  if (r.Baud <= 0) return base::newError(fmt::format("re300.baud must be positive, got {}", r.Baud));
  if (r.Timeout.D() <= 0ns) return base::newError("re300.timeout must be positive");
  if (r.ReadTimeout.D() <= 0ns) return base::newError("re300.read_timeout must be positive");
  if (r.ReadTimeout > r.Timeout) return base::newError("re300.read_timeout must not exceed re300.timeout");
  if (r.ReconnectDelay.D() <= 0ns) return base::newError("re300.reconnect_delay must be positive");
  if (r.DataBits < 5 || r.DataBits > 8) {
    return base::newError(fmt::format("re300.data_bits must be between 5 and 8, got {}", r.DataBits));
  }
  if (!oneOf(r.Parity, {"none", "odd", "even"})) {
    return base::newError(fmt::format("re300.parity {} is not one of \"none\", \"odd\", \"even\"",
                                      base::quote(r.Parity)));
  }
  if (!oneOf(r.StopBits, {"1", "1.5", "2"})) {
    return base::newError(fmt::format("re300.stop_bits {} is not one of \"1\", \"1.5\", \"2\"",
                                      base::quote(r.StopBits)));
  }
  if (r.FlowControl != "none") {
    return base::newError(fmt::format(
        "re300.flow_control {} is not supported; only \"none\" is currently supported", base::quote(r.FlowControl)));
  }
  if (r.Address < 0) return base::newError("re300.address must not be negative");
  return {};
}

}  // namespace

base::Error Config::Validate() const {
  using Step = base::Error (*)(const Config&);
  static constexpr Step steps[] = {
      validateIdentity, validateLog,  validateRE300,    validateNovaStar,
      validateHost,     validatePoll, validateAPI,      validatePlatform,
      validateManufacturingHardware,
  };
  for (Step step : steps) {
    if (auto err = step(*this)) return err;
  }
  return {};
}

base::Error validateIdentity(const Config& cfg) {
  if (isBlank(cfg.TotemID)) return base::newError("totem_id must be set: it identifies this totem to the platform");
  if (hasSurroundingSpace(cfg.TotemID)) {
    return base::newError("totem_id must not have leading or trailing whitespace");
  }
  return {};
}

base::Error validateLog(const Config& cfg) {
  if (!oneOf(cfg.Log.Level, {"debug", "info", "warn", "error"})) {
    return base::newError(fmt::format("log.level {} is not one of \"debug\", \"info\", \"warn\", \"error\"",
                                      base::quote(cfg.Log.Level)));
  }
  if (!oneOf(cfg.Log.Format, {"text", "json"})) {
    return base::newError(
        fmt::format("log.format {} is not one of \"text\", \"json\"", base::quote(cfg.Log.Format)));
  }
  return {};
}

base::Error validateRE300(const Config& cfg) {
  const std::string& mode = cfg.RE300.Mode;
  if (mode == ModeMock || mode == ModeDisabled) return {};
  if (mode == ModeSerial) return validateSerialLink(cfg.RE300);
  return base::newError(fmt::format("re300.mode {} is not one of {}, {}, {}", base::quote(mode),
                                    base::quote(ModeMock), base::quote(ModeSerial),
                                    base::quote(ModeDisabled)));
}

base::Error validatePoll(const Config& cfg) {
  if (cfg.Poll.Status.D() <= 0ns) return base::newError("poll.status must be positive");
  if (cfg.Poll.Slow.D() <= 0ns) return base::newError("poll.slow must be positive");
  return {};
}

base::Error validateAPI(const Config& cfg) {
  if (cfg.API.Listen.empty()) return base::newError("api.listen must be set");
  if (!isLoopback(cfg.API.Listen)) {
    return base::newError(fmt::format(
        "api.listen {} is not a loopback address: the API exposes device state and accepts control "
        "commands, and must not be reachable from the network",
        base::quote(cfg.API.Listen)));
  }
  return {};
}

base::Error validateUSBID(std::string_view name, std::string_view value) {
  if (value.empty()) return {};
  std::string digits = toLower(value);
  if (digits.starts_with("0x")) digits.erase(0, 2);
  bool ok = !digits.empty() && digits.size() <= 4;
  for (char c : digits) ok = ok && isHexDigit(c);
  if (!ok) {
    return base::newError(fmt::format("{} {} must be one to four hexadecimal digits", name, base::quote(value)));
  }
  return {};
}

// The host part is the text before the last colon; the port is not examined.
// The test is textual, as the agent's: no name is looked up and no address
// parsed, so 127.1 and 127.example.com count as loopback too.
bool isLoopback(std::string_view addr) {
  std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = addr.substr(0, colon);
  if (host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]") return true;
  return host.starts_with("127.");
}

}  // namespace config
