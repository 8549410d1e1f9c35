/*
 * Ties a serial device path to the USB adapter behind it and finds that adapter again among the
 * enumerated ports. usbIdentityOf reads the identity from sysfs; findAdapter later compares it,
 * through isAdapter, with each port, so the adapter is found even under a new device name. Nothing
 * is kept between calls.
 */
#include "internal/re300/usb_identity.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "internal/base/quote.h"

namespace re300 {
namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute; none when it cannot be read.
std::optional<std::string> attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  // An empty file also gives none, since getline fails when it reads no character.
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, hence the unsigned char.
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::optional<UsbIdentity> usbIdentityOf(const std::string& path, const std::string& sysRoot) {
  std::error_code ec;
  // sysfs lists ttys by kernel name, so a by-id link must be resolved before its filename is used.
  const fs::path device = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  // The tty's device, then up the device tree to the USB device itself, the
  // first directory with a vendor identifier (interface and port lie between).
  fs::path dir = fs::canonical(fs::path(sysRoot) / "class/tty" / device.filename() / "device", ec);
  if (ec) return std::nullopt;
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    auto vid = attribute(dir / "idVendor");
    auto pid = attribute(dir / "idProduct");
    // The search ends here instead of climbing on, because a USB hub further up has identifiers of
    // its own.
    if (!vid || !pid) return std::nullopt;
    return UsbIdentity{lower(*vid), lower(*pid), attribute(dir / "serial").value_or("")};
  }
  return std::nullopt;
}

bool isAdapter(const PortDetails& p, const UsbIdentity& id) {
  // Each side must accept the other's identifiers. An empty serial number matches only an empty
  // one.
  return p.IsUSB && equalSelector(id.VID, p.VID, true) && equalSelector(p.VID, id.VID, true) &&
         equalSelector(id.PID, p.PID, true) && equalSelector(p.PID, id.PID, true) &&
         p.SerialNumber == id.SerialNumber;
}

base::Result<std::string> findAdapter(const EnumerateFunc& enumerate, const UsbIdentity& id) {
  // Calling an empty std::function would throw.
  if (!enumerate) return std::unexpected(base::newError("USB serial enumeration is unavailable"));
  auto ports = enumerate();
  if (!ports) return std::unexpected(base::wrap(ports.error(), "enumerate serial ports"));
  for (const PortDetails& p : *ports) {
    if (isAdapter(p, id)) return p.Name;
  }
  return std::unexpected(
      base::newError(fmt::format("the tested card's adapter {} is not connected", describeAdapter(id))));
}

std::string describeAdapter(const UsbIdentity& id) {
  return fmt::format("VID={} PID={} serial={}", base::quote(id.VID), base::quote(id.PID),
                     base::quote(id.SerialNumber));
}

}  // namespace re300
