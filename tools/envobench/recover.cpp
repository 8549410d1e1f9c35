#include "tools/envobench/recover.h"

#include <fmt/format.h>

#include "internal/base/flags.h"
#include "internal/config/config.h"
#include "internal/config/text.h"
#include "internal/opening/controller.h"
#include "internal/re300/reach.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/hand_back_record.h"

namespace envobench {

namespace {

// The controller over the link a record names, with its line settings. The
// configuration file the record names is not read again: the record holds
// every setting the run reached the card with (flow control can only be
// none), while the file may since name another card or be gone.
base::Result<opening::Controller> openRecordedLink(const handback::RecordedLink& l) {
  config::Config cfg;
  config::RE300Config& r = cfg.RE300;
  r.Mode = std::string(config::ModeSerial);
  r.Port = l.port;
  r.USBVID = l.usbVid;
  r.USBPID = l.usbPid;
  r.USBSerialNumber = l.usbSerial;
  r.Baud = l.baud;
  r.DataBits = l.dataBits;
  r.Parity = l.parity;
  r.StopBits = l.stopBits;
  r.ReadTimeout = l.readTimeout;
  r.Timeout = l.timeout;
  r.ReconnectDelay = l.reconnectDelay;
  r.Address = l.address;
  return opening::openControllerFrom(cfg);
}

// A card that answers at once with another identity is not the record's:
// reported without waiting. One that cannot be reached now is left to the
// hand-back's window, which checks the identity before it sends.
base::Error checkRecordedCard(const opening::Controller& card, const FoundRecord& f) {
  const handback::Record& r = *f.stored.record;
  if (!r.card.known()) return base::Error();
  auto identity = readCardIdentity(card);
  if (!identity || *identity == r.card || !identity->known()) return base::Error();
  return base::newError(fmt::format("hand-back record {} is of {}, but {} holds {}; the file is kept", f.stored.path,
                                    handback::describeCard(r.card, r.link.device), card.portName(),
                                    handback::describeCard(*identity, card.portName())));
}

base::Error recoverOne(const opening::Controller& card, const FoundRecord& f, std::ostream& output,
                       std::ostream& notices) {
  const handback::Record& r = *f.stored.record;
  if (r.link.adapterVid) {
    card.expectAdapter(re300::UsbIdentity{*r.link.adapterVid, r.link.adapterPid, r.link.adapterSerial});
  }
  if (base::Error err = checkRecordedCard(card, f)) return err;
  if (base::Error err = replayRecord(card, f, output, notices)) {
    return base::wrap(err, fmt::format("hand back what {} left under manual control", leftBy(r)));
  }
  return base::Error();
}

}  // namespace

base::Result<RecoverOptions> parseRecoverFlags(const std::vector<std::string>& args) {
  base::FlagSet fs("recover");
  auto common = addCommon(fs);
  RecoverOptions o;
  fs.boolVar(&o.all, "all", "hand back what every record of the state directory owes");
  if (base::Error err = parseCommandLine(fs, args)) return std::unexpected(err);
  o.configPath = common->configPath;
  if (o.all && !o.configPath.empty()) return std::unexpected(base::newError("-config and -all exclude each other"));
  if (!o.all && config::isBlank(o.configPath)) return std::unexpected(base::newError("-config or -all is required"));
  return o;
}

base::Result<ParsedCommand> parseRecover(const std::vector<std::string>& args) {
  auto o = parseRecoverFlags(args);
  if (!o) return std::unexpected(o.error());
  ParsedCommand parsed{.configPath = o->configPath, .body = nullptr};
  parsed.standalone = [opts = *o](std::ostream& output, std::ostream& notices) {
    return runRecover(opts, output, notices);
  };
  return parsed;
}

base::Error runRecover(const RecoverOptions& o, std::ostream& output, std::ostream& notices) {
  auto found = findRecords();
  if (!found) return found.error();
  std::optional<opening::Controller> configured;
  if (!o.all) {
    auto card = opening::openController(o.configPath);
    if (!card) return card.error();
    configured.emplace(std::move(*card));
  }
  base::Error errs;
  int handed = 0;
  for (const FoundRecord& f : *found) {
    if (f.state == RecordState::bad) {
      errs = base::join(errs, base::newError(badRecordLine(f)));
      continue;
    }
    if (f.state == RecordState::running) continue;
    const handback::Record& r = *f.stored.record;
    if (configured && !sameLink(r.link, *configured)) continue;
    ++handed;
    if (configured) {
      errs = base::join(errs, recoverOne(*configured, f, output, notices));
      continue;
    }
    auto card = openRecordedLink(r.link);
    if (!card) {
      errs = base::join(errs, base::wrap(card.error(), fmt::format("hand-back record {}", f.stored.path)));
      continue;
    }
    errs = base::join(errs, recoverOne(*card, f, output, notices));
  }
  if (handed == 0) {
    output << "nothing to hand back\n";
    output.flush();
  }
  return errs;
}

}  // namespace envobench
