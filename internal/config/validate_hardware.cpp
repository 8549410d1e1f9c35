// Validation of the manufacturing hardware: the relay board and the roles of
// its four relays, the carrier board, and the factory test mode.
#include <map>
#include <string>

#include <fmt/format.h>

#include "internal/config/text.h"
#include "internal/config/validate.h"

namespace config {
namespace {

using namespace std::chrono_literals;

// Each relay serves at most one role; seen maps a relay number to the key
// that took it first.
class RelayAssignments {
 public:
  base::Error assign(std::int64_t relay, std::string name) {
    if (relay < 1 || relay > 4) return base::newError(fmt::format("{} must be between 1 and 4", name));
    auto [it, inserted] = seen_.try_emplace(relay, name);
    if (!inserted) {
      return base::newError(fmt::format("relay {} is assigned to both {} and {}", relay, it->second, name));
    }
    return {};
  }

 private:
  std::map<std::int64_t, std::string> seen_;
};

base::Error validateRelayAssignments(const RelayBoardConfig& r) {
  RelayAssignments relays;
  if (auto err = relays.assign(r.SendingPowerRelay, "relay_board.sending_power_relay")) return err;
  for (std::size_t i = 0; i < r.AudibleRelays.size(); ++i) {
    if (auto err = relays.assign(r.AudibleRelays[i], fmt::format("relay_board.audible_relays[{}]", i))) return err;
  }
  for (std::size_t i = 0; i < r.ReservedRelays.size(); ++i) {
    if (auto err = relays.assign(r.ReservedRelays[i], fmt::format("relay_board.reserved_relays[{}]", i))) return err;
  }
  return {};
}

base::Error validateRelayBoard(const RelayBoardConfig& r) {
  if (!r.Enabled) return {};
  if (r.Interval.D() <= 0ns) return base::newError("relay_board.interval must be positive");
  if (isBlank(r.Port)) return base::newError("relay_board.port must be set when enabled");
  if (equalFold(r.Port, "auto") && r.USBVID.empty() && r.USBPID.empty() && r.USBSerial.empty()) {
    return base::newError("relay_board.port auto requires a USB selector");
  }
  if (r.Baud != 4800 && r.Baud != 9600 && r.Baud != 19200) {
    return base::newError("relay_board.baud must be 4800, 9600, or 19200");
  }
  if (r.Address == 0) return base::newError("relay_board.address must be between 1 and 255");
  if (r.Timeout.D() <= 0ns) return base::newError("relay_board.timeout must be positive");
  return validateRelayAssignments(r);
}

base::Error validateCarrier(const CarrierConfig& c) {
  if (!c.Enabled) return {};
  if (!c.I2CDevice.starts_with('/')) return base::newError("carrier.i2c_device must be an absolute path");
  if (c.EEPROMAddress == 0) return base::newError("carrier.eeprom_address must be non-zero");
  if (c.Watchdog.Enabled) {
    if (c.Watchdog.Address == 0) return base::newError("carrier.watchdog.address must be non-zero");
    if (c.Watchdog.RefreshInterval.D() < 1s) {
      return base::newError("carrier.watchdog.refresh_interval must be at least 1s");
    }
  }
  return {};
}

base::Error validateManufacturingTest(const Config& cfg) {
  const ManufacturingTestConfig& m = cfg.ManufacturingTest;
  if (!m.Enabled) return {};
  if (!m.Profile.starts_with('/')) return base::newError("manufacturing_test.profile must be absolute when enabled");
  if (isBlank(m.StateDir)) return base::newError("manufacturing_test.state_dir must be set when enabled");
  if (isBlank(m.CommissioningStatus)) {
    return base::newError("manufacturing_test.commissioning_status must be set when enabled");
  }
  if (!cfg.RelayBoard.Enabled || cfg.RE300.Mode != ModeSerial || !cfg.NovaStar.Enabled) {
    return base::newError("manufacturing_test requires relay_board, serial RE300, and NovaStar hardware enabled");
  }
  return {};
}

}  // namespace

base::Error validateManufacturingHardware(const Config& cfg) {
  if (auto err = validateRelayBoard(cfg.RelayBoard)) return err;
  if (auto err = validateCarrier(cfg.Carrier)) return err;
  return validateManufacturingTest(cfg);
}

}  // namespace config
