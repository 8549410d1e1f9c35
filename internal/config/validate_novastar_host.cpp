// Validation of the NovaStar display controllers and of host monitoring.
#include <set>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/config/text.h"
#include "internal/config/validate.h"

namespace config {
namespace {

using namespace std::chrono_literals;

bool isSupportedModel(std::string_view model) {
  return model == "mctrl300" || model == "mctrl500" || model == "mctrl600";
}

// Two controllers may not share a port selector: the port and the USB
// selectors in lower case, and the ordinal.
std::string portKey(const NovaStarControllerConfig& c) {
  return fmt::format("{}|{}|{}|{}|{}", toLower(c.Port), toLower(c.USBVID), toLower(c.USBPID),
                     toLower(c.USBSerial), c.USBOrdinal);
}

base::Error validateController(const NovaStarControllerConfig& c, std::size_t index,
                               std::unordered_set<std::string>& ids,
                               std::unordered_set<std::string>& portKeys) {
  if (isBlank(c.ID) || hasSurroundingSpace(c.ID)) {
    return base::newError(
        fmt::format("novastar.controllers[{}].id must be set without surrounding whitespace", index));
  }
  std::string id = base::quote(c.ID);
  if (!ids.insert(c.ID).second) return base::newError(fmt::format("duplicate novastar controller id {}", id));
  if (!isSupportedModel(c.Model)) {
    return base::newError(
        fmt::format("novastar controller {} has unsupported model {}", id, base::quote(c.Model)));
  }
  if (c.Port.empty()) return base::newError(fmt::format("novastar controller {} requires a port", id));
  if (!portKeys.insert(portKey(c)).second) {
    return base::newError(fmt::format("novastar controller {} requires a unique port selector", id));
  }
  if (equalFold(c.Port, "auto") && c.USBVID.empty() && c.USBPID.empty() && c.USBSerial.empty()) {
    return base::newError(fmt::format("novastar controller {} automatic port requires a USB selector", id));
  }
  if (c.USBOrdinal < 0) {
    return base::newError(fmt::format("novastar controller {} usb_ordinal must not be negative", id));
  }
  if (c.ReceivingExpected && *c.ReceivingExpected < 0) {
    return base::newError(fmt::format("novastar controller {} receiving_expected must not be negative", id));
  }
  std::set<std::pair<unsigned, unsigned>> cards;
  for (const NovaStarReceivingCardConfig& card : c.ReceivingCards) {
    if (!cards.emplace(card.Output, card.Board).second) {
      return base::newError(fmt::format("novastar controller {} has duplicate receiving card {}:{}", id,
                                        card.Output, card.Board));
    }
  }
  return {};
}

// A disk or spool threshold in percent fails when it is 0 or less or above
// 100. NaN is neither, so it passes, as it does in the agent.
bool outOfPercentRange(double v) { return v <= 0 || v > 100; }

}  // namespace

base::Error validateNovaStar(const Config& cfg) {
  const NovaStarConfig& n = cfg.NovaStar;
  if (!n.Enabled) return {};
  if (n.Controllers.empty()) return base::newError("novastar.controllers must not be empty when enabled");
  if (n.ExpectedControllers < 1 || static_cast<std::uint64_t>(n.ExpectedControllers) > n.Controllers.size()) {
    return base::newError("novastar.expected_controllers must be between 1 and configured controller count");
  }
  if (n.Interval.D() < 1s || n.Timeout.D() <= 0ns) {
    return base::newError("novastar interval must be at least 1s and timeout positive");
  }
  if (n.ModulePresenceInterval.D() > 0ns && n.ModulePresenceInterval.D() < 5min) {
    return base::newError("novastar module_presence_interval must be 0 or at least 5m");
  }
  std::unordered_set<std::string> ids;
  std::unordered_set<std::string> portKeys;
  for (std::size_t i = 0; i < n.Controllers.size(); ++i) {
    if (auto err = validateController(n.Controllers[i], i, ids, portKeys)) return err;
  }
  return {};
}

base::Error validateHost(const Config& cfg) {
  const HostConfig& h = cfg.Host;
  if (!h.Enabled) return {};
  if (h.Interval.D() <= 0ns) return base::newError("host.interval must be positive");
  if (!h.DiskPath.empty() && !h.DiskPath.starts_with('/')) {
    return base::newError("host.disk_path must be absolute when set");
  }
  if (h.DiskWarnFreeBytes == 0) return base::newError("host.disk_warn_free_bytes must be positive");
  if (outOfPercentRange(h.DiskWarnFreePercent)) {
    return base::newError("host.disk_warn_free_percent must be greater than 0 and at most 100");
  }
  if (outOfPercentRange(h.SpoolWarnPercent)) {
    return base::newError("host.spool_warn_percent must be greater than 0 and at most 100");
  }
  if (h.AgentMemoryWarnBytes == 0) return base::newError("host.agent_memory_warn_bytes must be positive");
  std::unordered_set<std::string> seen;
  for (const std::string& name : h.ProcessNames) {
    if (isBlank(name) || hasSurroundingSpace(name) || name.find_first_of("/\\") != std::string::npos) {
      return base::newError(
          "host.process_names entries must be executable basenames without surrounding whitespace");
    }
    if (!seen.insert(toLower(name)).second) {
      return base::newError(fmt::format("host.process_names contains duplicate {}", base::quote(name)));
    }
  }
  return {};
}

}  // namespace config
