#include "tools/re300-diag/card.h"

#include <fmt/format.h>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/quote.h"
#include "internal/opening/opening.h"
#include "internal/re300/client.h"
#include "internal/re300/frame_trace.h"
#include "tools/re300-diag/trace.h"

namespace re300diag {

namespace {

// Flags win over the file, and a flag that was not given leaves the file's value alone.
void override(config::RE300Config& r, const LinkFlags& f) {
  // A port on the command line means the serial link, whatever mode the
  // agent runs in.
  if (f.namesPort()) r.Mode = std::string(config::ModeSerial);
  if (f.port) r.Port = *f.port;
  // The USB identity is replaced as a whole: parts missing from the flag are cleared, so a product
  // or serial number from the file cannot be mixed with the new vendor.
  if (f.usbVID) {
    r.USBVID = *f.usbVID;
    r.USBPID = f.usbPID.value_or("");
    r.USBSerialNumber = f.usbSerial.value_or("");
    if (!f.port) r.Port = "";  // the adapter is found by its identity alone
  }
  if (f.baud) r.Baud = *f.baud;
  if (f.address) r.Address = *f.address;
  if (f.timeout) r.Timeout = *f.timeout;
}

}  // namespace

base::Result<config::RE300Config> linkSettings(const Options& o) {
  config::RE300Config r;
  if (!o.configPath.empty()) {
    auto cfg = opening::loadConfig(o.configPath);
    if (!cfg) return std::unexpected(cfg.error());
    r = cfg->RE300;
  } else if (!o.link.namesPort()) {
    return std::unexpected(base::newError("-config, -port or -usb is required"));
  }
  override(r, o.link);
  return r;
}

base::Duration Card::timeout() const {
  return settings.Timeout.D() == base::Duration::zero() ? re300::defaultTimeout : settings.Timeout.D();
}

base::Result<Card> openCard(const Options& o) {
  auto settings = linkSettings(o);
  if (!settings) return std::unexpected(settings.error());
  config::Config cfg;
  cfg.RE300 = *settings;
  std::shared_ptr<re300::WireTap> tap;
  if (!o.tracePath.empty()) {
    auto trace = re300::FrameTrace::open(o.tracePath, opening::traceLink(*settings), describePayload);
    if (!trace) return std::unexpected(trace.error());
    tap = *trace;
  }
  auto link = opening::openReadOnlyFrom(cfg, tap);
  if (!link) return std::unexpected(opening::withMissingConfigNote(link.error(), o.configPath));
  // All the readings of one run come from one card: a port reopened after a
  // glitch must be the adapter the run first opened, so that a dump or a
  // -watch never mixes two cards' readings when another adapter takes the
  // configured name.
  link->followTestedAdapter();
  return Card{std::move(*link), *settings};
}

handback::ReachedCard reachedCard(const Card& card, handback::CardIdentity identity) {
  handback::ReachedCard reached{.identity = std::move(identity), .device = card.link.portName()};
  if (auto adapter = card.link.testedAdapter()) {
    reached.adapter = handback::UsbAdapter{adapter->VID, adapter->PID, adapter->SerialNumber};
  }
  reached.configured = true;
  reached.port = card.settings.Port;
  reached.usbVid = card.settings.USBVID;
  reached.usbPid = card.settings.USBPID;
  reached.usbSerial = card.settings.USBSerialNumber;
  return reached;
}

base::Error readFailed(const base::Error& err, std::string_view request, std::int32_t pid, base::Duration limit) {
  const std::string read = fmt::format("read {} (PID {})", request, pid);
  // The exchange's "awaiting PID n: context deadline exceeded" is jargon
  // to a technician; the cause stays recognisable.
  if (base::errorIs(err, base::ErrDeadlineExceeded)) {
    return base::wrapWithText(err, fmt::format("{}: no answer within {}", read, base::formatDuration(limit)));
  }
  return base::wrap(err, read);
}

base::Error withHint(const base::Error& err, const Card& card, bool nothingAnswered) {
  if (!base::errorIs(err, base::ErrDeadlineExceeded)) return err;
  const std::string also = re300::alsoOpenIn(card.link.portName(), card.link.otherHolders());
  if (!also.empty()) return base::join(err, base::newError("hint: " + also));
  if (!nothingAnswered) return err;
  const config::RE300Config& settings = card.settings;
  const base::Error hint = base::newError(
      fmt::format("hint: nothing answered: check the port {} (-port, re300.port), the line's speed {} "
                  "(-baud, re300.baud) and the card's address {} (-address, re300.address)",
                  base::quote(opening::portWords(settings)), settings.Baud, settings.Address));
  return base::join(err, hint);
}

}  // namespace re300diag
