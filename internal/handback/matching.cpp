/*
 * Decides a match in two stages: ofCard compares identities when both sides know one, and
 * otherwise leaves the answer to sameLink, which tries the strongest evidence first. The helpers
 * absorb differences in spelling, so a hex prefix or a symbolic link does not hide a match.
 */
#include "internal/handback/matching.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace handback {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Hexadecimal identifiers compared as the USB selectors compare them:
// letter case and a leading 0x aside.
bool sameHex(std::string a, std::string b) {
  a = lower(std::move(a));
  b = lower(std::move(b));
  // Lowering comes first so that 0X is stripped as well.
  if (a.starts_with("0x")) a.erase(0, 2);
  if (b.starts_with("0x")) b.erase(0, 2);
  return a == b;
}

// The same file by path or through links; an empty path is none.
bool sameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  std::error_code ec;
  // The error code keeps a vanished path from throwing; it counts as no match.
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

CardIdentity identityOf(std::string_view uuidBytes, std::string name) {
  std::string uuid;
  for (const char b : uuidBytes) uuid += fmt::format("{:02x}", static_cast<unsigned char>(b));
  return CardIdentity{.uuid = std::move(uuid), .name = std::move(name)};
}

bool sameLink(const RecordedLink& recorded, const ReachedCard& card) {
  // When both sides name an adapter, it decides alone: another adapter now at the same device path
  // must not match.
  if (recorded.adapterVid && card.adapter) {
    return sameHex(*recorded.adapterVid, card.adapter->vid) && sameHex(recorded.adapterPid, card.adapter->pid) &&
           recorded.adapterSerial == card.adapter->serial;
  }
  if (sameFile(recorded.device, card.device)) return true;
  if (!card.configured) return false;
  if (sameFile(recorded.device, card.port)) return true;
  // Without this guard, two sides with nothing configured would compare equal, empty to empty.
  const bool selector = !card.usbVid.empty() || !card.usbPid.empty() || !card.usbSerial.empty();
  return (selector || !card.port.empty()) && recorded.port == card.port && sameHex(recorded.usbVid, card.usbVid) &&
         sameHex(recorded.usbPid, card.usbPid) && recorded.usbSerial == card.usbSerial;
}

bool ofCard(const Record& r, const ReachedCard& card) {
  if (r.card.known() && card.identity.known()) return r.card == card.identity;
  return sameLink(r.link, card);
}

}  // namespace handback
