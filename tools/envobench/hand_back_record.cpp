/*
 * Keeps a durable note of the actuators a test has to hand back, and lets a later run settle what
 * a dead run left owing. HandBackRecord::write stores the card, link, process and owed list before
 * remove deletes them. Later, findRecords judges each stored file, and reachedCard supplies what a
 * record is matched against. Read commands only turn matching abandoned records into warnings,
 * while takeBackAbandoned replays them through replayRecord, one actuator session per owed entry.
 * A record file is deleted only after all its entries were handed back, so a failed replay can be
 * tried again.
 */
#include "tools/envobench/hand_back_record.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "internal/base/context.h"
#include "internal/config/config.h"
#include "internal/handback/matching.h"
#include "internal/handback/process_mark.h"
#include "internal/opening/controller.h"
#include "internal/re300/types.h"
#include "tools/envobench/actuator_session.h"
#include "tools/envobench/fan_temporary.h"
#include "tools/envobench/relay_temporary.h"

#ifndef ENVOBENCH_VERSION
#define ENVOBENCH_VERSION "unknown"
#endif

namespace envobench {

namespace {

// Makes the path usable from another working directory, since recoverCommandOf prints it for a
// later run. From /home/a/run, ../c.yaml becomes /home/a/c.yaml; the folding is purely textual and
// resolves no symbolic links. On an error the path is kept as given.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

}  // namespace

base::Result<handback::CardIdentity> readCardIdentity(const opening::Link& card) {
  auto info = card.client().SystemInfo(base::Context::background());
  if (!info) return std::unexpected(info.error());
  const std::vector<std::uint8_t>& id = info->DeviceID;
  // The id is raw bytes, so it is passed as a view with an explicit length and may contain zero
  // bytes. The view points into info and must not outlive it.
  return handback::identityOf(std::string_view(reinterpret_cast<const char*>(id.data()), id.size()),
                              info->DeviceName);
}

handback::RecordedLink recordedLink(const opening::Controller& card) {
  handback::RecordedLink l;
  // Without settings the configured fields keep their defaults, and only the opened device and its
  // adapter describe the link.
  if (const config::RE300Config* s = card.settings()) {
    l.port = s->Port;
    l.usbVid = s->USBVID;
    l.usbPid = s->USBPID;
    l.usbSerial = s->USBSerialNumber;
    l.baud = s->Baud;
    l.dataBits = s->DataBits;
    l.parity = s->Parity;
    l.stopBits = s->StopBits;
    l.readTimeout = s->ReadTimeout.D();
    l.timeout = s->Timeout.D();
    l.reconnectDelay = s->ReconnectDelay.D();
    l.address = s->Address;
  }
  l.device = card.portName();
  if (auto adapter = card.testedAdapter()) {
    l.adapterVid = adapter->VID;
    l.adapterPid = adapter->PID;
    l.adapterSerial = adapter->SerialNumber;
  }
  return l;
}

std::unique_ptr<HandBackRecord> HandBackRecord::write(const opening::Controller& card,
                                                      handback::CardIdentity identity,
                                                      std::vector<handback::OwedHandBack> owed, const RunInfo& run,
                                                      const std::string& actuator, std::ostream& notices) {
  handback::Record r;
  r.programVersion = ENVOBENCH_VERSION;
  r.process = handback::selfMark();
  r.commandLine = run.commandLine;
  r.command = run.command;
  r.configPath = absolutePath(run.configPath);
  r.link = recordedLink(card);
  // Copied, not moved: identity is still needed for the file name and for the returned object.
  r.card = identity;
  r.owed = std::move(owed);
  const std::string dir = handback::stateDir();
  std::string name = handback::recordName(identity, r.link);
  // A file already there under that name is one that could not be read (an
  // abandoned record of this card was handed back and removed before, a
  // running one refused the test): it is never written over.
  if (::access((dir + "/" + name).c_str(), F_OK) == 0) {
    // Puts the PID before the extension, so x.json becomes x-4242.json. The subtraction relies on
    // recordName ending its names in .json.
    name.insert(name.size() - std::string_view(".json").size(), fmt::format("-{}", r.process.pid));
  }
  base::Error err = handback::writeRecordFile(dir, name, handback::recordText(r));
  if (err) {
    notices << fmt::format(
        "envobench: warning: cannot keep the hand-back record in {}: {}; should this run be killed, nothing will "
        "tell that {} was left under manual control\n",
        dir, err.text(), actuator);
    notices.flush();
  }
  // The constructor is private, so std::make_unique cannot reach it. An object is returned even
  // when the write failed; written_ is then false and remove does nothing.
  return std::unique_ptr<HandBackRecord>(new HandBackRecord(std::move(identity), dir, name, !err, notices));
}

void HandBackRecord::remove() {
  if (!written_) return;
  // Cleared before the attempt, so a second call neither tries again nor repeats the warning.
  written_ = false;
  if (base::Error err = handback::removeRecordFile(dir_, name_)) {
    notices_ << fmt::format("envobench: warning: remove the hand-back record: {}\n", err.text());
    notices_.flush();
  }
}

base::Result<std::vector<FoundRecord>> findRecords(const std::string& dir) {
  auto stored = handback::listRecords(dir);
  if (!stored) return std::unexpected(stored.error());
  std::vector<FoundRecord> out;
  for (handback::StoredRecord& s : *stored) {
    // Stays bad unless the file yielded a record, so code that sees another state may dereference
    // stored.record.
    RecordState state = RecordState::bad;
    // A record of this very process is an earlier session's (one process
    // may run several tests, one after the other): never one running now.
    if (s.record) {
      const bool running = handback::isRunning(s.record->process) && s.record->process.pid != ::getpid();
      state = running ? RecordState::running : RecordState::abandoned;
    }
    // The state is worked out before this move, which empties s.
    out.push_back(FoundRecord{std::move(s), state});
  }
  return out;
}

handback::ReachedCard reachedCard(const opening::Controller& card, handback::CardIdentity identity) {
  handback::ReachedCard reached{.identity = std::move(identity), .device = card.portName()};
  if (auto adapter = card.testedAdapter()) {
    reached.adapter = handback::UsbAdapter{adapter->VID, adapter->PID, adapter->SerialNumber};
  }
  if (const config::RE300Config* s = card.settings()) {
    // Tells the matching that the port and USB selector below come from real settings and are not
    // just empty defaults.
    reached.configured = true;
    reached.port = s->Port;
    reached.usbVid = s->USBVID;
    reached.usbPid = s->USBPID;
    reached.usbSerial = s->USBSerialNumber;
  }
  return reached;
}

bool sameLink(const handback::RecordedLink& recorded, const opening::Controller& card) {
  // No identity is passed, so the comparison rests on the link alone.
  return handback::sameLink(recorded, reachedCard(card));
}

std::string leftBy(const handback::Record& r) {
  return fmt::format("left by {} (PID {}, started {})", r.command.empty() ? "envobench" : r.command, r.process.pid,
                     r.process.startedAt);
}

std::string recoverCommandOf(const handback::Record& r) {
  if (r.configPath.empty()) return "envobench recover -all";
  return "envobench recover -config " + r.configPath;
}

std::string badRecordLine(const FoundRecord& f) {
  // Only for a bad record: the other states hold a record and have no error to read.
  return fmt::format("hand-back record {}: {}; the file is kept", f.stored.path, f.stored.record.error().text());
}

std::vector<std::string> abandonedWarnings(const opening::Controller& card) {
  const std::string dir = handback::stateDir();
  if (!handback::holdsRecords(dir)) return {};
  auto found = findRecords(dir);
  // An unreadable directory becomes a single warning line, so the read command calling this is not
  // failed by it.
  if (!found) return {fmt::format("hand-back records: {}", found.error().text())};
  std::vector<std::string> lines;
  for (const FoundRecord& f : *found) {
    if (f.state == RecordState::bad) {
      lines.push_back(badRecordLine(f));
      continue;
    }
    // The card's identity is not read here: the record's link tells.
    if (f.state != RecordState::abandoned || !handback::ofCard(*f.stored.record, reachedCard(card))) continue;
    const handback::Record& r = *f.stored.record;
    for (const handback::OwedHandBack& a : r.owed) {
      lines.push_back(fmt::format("{} may still be under manual control, {}: {} hands it back",
                                  handback::actuatorName(a), leftBy(r), recoverCommandOf(r)));
    }
  }
  return lines;
}

namespace {

// The session plan that replays one owed hand-back, its line on out.
HandBack replayPlan(const opening::Controller& card, const handback::OwedHandBack& a, std::ostream& out) {
  HandBack plan;
  plan.attempts = 2;
  plan.actuator = handback::actuatorName(a);
  plan.owed = {a};
  if (a.kind == handback::ActuatorKind::fan) {
    // The record counts fan channels from 0 and restoreFan from 1, so channel 0 is sent as fan 1.
    // The bench and out are captured by reference and must outlive the session; the fan number is
    // copied because a may not.
    plan.send = [&bench = card.bench(), fan = a.channel + 1, &out] { return restoreFan(bench, fan, out); };
  } else {
    // Any kind that is neither fan nor power is treated as the heater; replayOne picks the relay
    // index by the same rule.
    const std::string relay = a.kind == handback::ActuatorKind::power ? "power" : "heater";
    plan.send = [&bench = card.bench(), relay, closed = a.closed, &out] {
      return restoreRelay(bench, relay, closed, out);
    };
  }
  return plan;
}

// One owed hand-back in a session of its own; a relay is verified as
// relay-temporary verifies its own. The failure, or the session's line when
// the actuator may still be under manual control.
base::Error replayOne(const opening::Controller& card, const handback::Record& r, const handback::OwedHandBack& a,
                      std::ostream& out, std::ostream& notices) {
  ActuatorSession session(replayPlan(card, a, out), &card, notices);
  // Set before handBack, so that the session knows which card the record names before anything is
  // sent.
  session.expectCard(r.card);
  base::Error err = session.handBack();
  // Checked only after a hand-back that reported success; a fan gets no such check here.
  if (!err && a.kind != handback::ActuatorKind::fan) {
    const int index = a.kind == handback::ActuatorKind::power ? re300::RelayPowerIndex : re300::RelayHeaterIndex;
    err = verifyRelay(card.client(), index, a.closed);
    // The send succeeded but the relay's state was not confirmed, so the session must learn of it
    // before finish and mayBeLeftManual.
    if (err) session.doubt();
  }
  base::Error guard = session.finish(err);
  // Avoids saying the same thing twice: with err "send: timeout" and guard "timeout", err already
  // ends with the guard's text and stays as it is.
  if (guard && !(err && err.text().ends_with(guard.text()))) err = base::join(err, guard);
  // The session's verdict decides: if the actuator cannot be left under manual control, the result
  // is success even when err is set.
  if (!session.mayBeLeftManual()) return base::Error();
  const std::string notice = session.notice();
  if (!err) return base::newError(notice);
  return notice.empty() ? err : base::join(err, base::newError(notice));
}

}  // namespace

base::Error replayRecord(const opening::Controller& card, const FoundRecord& found, std::ostream& out,
                         std::ostream& notices) {
  // The caller must pass a record that was parsed, never a bad one.
  const handback::Record& r = *found.stored.record;
  // An adapter is demanded only if the record names one; it has to be set before the first session
  // starts.
  if (r.link.adapterVid) {
    card.expectAdapter(re300::UsbIdentity{*r.link.adapterVid, r.link.adapterPid, r.link.adapterSerial});
  }
  base::Error errs;
  for (const handback::OwedHandBack& a : r.owed) {
    // A failure does not end the loop, so with a fan and a relay owed, the relay is still tried
    // after the fan fails.
    if (base::Error err = replayOne(card, r, a, out, notices)) errs = base::join(errs, err);
  }
  // The file stays whole after a partial failure, so the next replay sends every entry again,
  // including those that succeeded.
  if (errs) return errs;
  const std::filesystem::path path(found.stored.path);
  if (base::Error err = handback::removeRecordFile(path.parent_path().string(), path.filename().string())) {
    return base::wrap(err, "remove the hand-back record");
  }
  return base::Error();
}

namespace {

void warn(std::ostream& notices, const std::string& line) {
  notices << "envobench: warning: " << line << "\n";
  notices.flush();
}

}  // namespace

base::Error takeBackAbandoned(const opening::Controller& card, const handback::CardIdentity& identity,
                              std::ostream& notices) {
  const std::string dir = handback::stateDir();
  if (!handback::holdsRecords(dir)) return base::Error();
  auto found = findRecords(dir);
  if (!found) {
    warn(notices, fmt::format("hand-back records: {}", found.error().text()));
    // Unlike a failed hand-back, an unreadable directory does not stop the test.
    return base::Error();
  }
  for (const FoundRecord& f : *found) {
    if (f.state == RecordState::bad) {
      warn(notices, badRecordLine(f));
      continue;
    }
    const handback::Record& r = *f.stored.record;
    if (!handback::ofCard(r, reachedCard(card, identity))) {
      // Warns only when both identities are known and the link is the same, meaning the card here
      // was swapped. Records of cards on other links are passed over silently.
      if (r.card.known() && identity.known() && sameLink(r.link, card)) {
        warn(notices, fmt::format("hand-back record {} is of {}, not of {} at this link; the file is kept",
                                  f.stored.path, handback::describeCard(r.card, r.link.device),
                                  handback::describeCard(identity, card.portName())));
      }
      continue;
    }
    // Tested after the card match, so a run on another card does not block this one. Abandoned
    // records earlier in the list may already have been replayed by then.
    if (f.state == RecordState::running) {
      return base::newError(fmt::format("envobench PID {} ({}, started {}) is testing this card: try again once it ends",
                                        r.process.pid, r.command, r.process.startedAt));
    }
    // Collects the replay's output so that each line can be given its origin before it reaches
    // notices.
    std::ostringstream lines;
    base::Error err = replayRecord(card, f, lines, notices);
    std::istringstream each(lines.str());
    for (std::string line; std::getline(each, line);) {
      // Drops the full stop so the origin can follow: "done." becomes "envobench: done, left by
      // ...".
      if (line.ends_with('.')) line.pop_back();
      notices << fmt::format("envobench: {}, {}\n", line, leftBy(r));
    }
    notices.flush();
    // Checked after printing, so hand-backs that worked are still reported. The first record that
    // fails ends the loop and leaves later ones untouched.
    if (err) {
      return base::wrap(err, fmt::format("hand back what {} left under manual control", leftBy(r)));
    }
  }
  return base::Error();
}

}  // namespace envobench
