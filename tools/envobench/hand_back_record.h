// The actuator commands' side of the durable hand-back records
// (internal/handback): the card's identity, the record a session keeps while
// it owes a hand-back, what a later run finds of an abandoned record (its
// process gone, or another boot; a running process's record is never
// touched) and the replay of the hand-back a record owes, within the same
// window and to the same card as a test's own.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/handback/matching.h"
#include "internal/handback/record.h"
#include "internal/handback/store.h"

namespace opening {
class Controller;
class Link;
}  // namespace opening

namespace envobench {

// The card's identity (SystemInfo: device_uuid as lower-case hexadecimal
// text, device_name), or the read's error.
base::Result<handback::CardIdentity> readCardIdentity(const opening::Link& card);

// The link of card as a record keeps it: the configured port or selector
// and line settings, the device it opened and that device's USB identity.
handback::RecordedLink recordedLink(const opening::Controller& card);

// Who is running: the command's name, its whole command line (the program's
// name first) and its configuration path.
struct RunInfo {
  std::string command;
  std::vector<std::string> commandLine;
  std::string configPath;
};

// The record an actuator session keeps while it owes a hand-back.
class HandBackRecord {
 public:
  // Writes the record of owed on card, as run, in the state directory. A
  // record that cannot be written is a warning on notices (a killed run
  // would then leave the card under manual control with nothing to tell)
  // and the test goes on; identity is the card's either way.
  static std::unique_ptr<HandBackRecord> write(const opening::Controller& card, handback::CardIdentity identity,
                                               std::vector<handback::OwedHandBack> owed, const RunInfo& run,
                                               const std::string& actuator, std::ostream& notices);
  // Removes the record (a failure is a warning on the notices).
  void remove();
  const handback::CardIdentity& identity() const { return identity_; }

 private:
  HandBackRecord(handback::CardIdentity identity, std::string dir, std::string name, bool written,
                 std::ostream& notices)
      : identity_(std::move(identity)), dir_(std::move(dir)), name_(std::move(name)), written_(written),
        notices_(notices) {}

  handback::CardIdentity identity_;
  std::string dir_;
  std::string name_;
  bool written_;
  std::ostream& notices_;
};

// A record file as a later run judges it.
enum class RecordState {
  running,    // its process runs now: never touched
  abandoned,  // its process is gone, or it is of another boot
  bad,        // cannot be parsed, or of an unknown format version
};

struct FoundRecord {
  handback::StoredRecord stored;
  RecordState state = RecordState::bad;
};

// Every record of the state directory, judged; a directory that cannot be
// read is an error.
base::Result<std::vector<FoundRecord>> findRecords(const std::string& dir = handback::stateDir());

// card as a record is matched to it (handback::ofCard), with the identity
// it told, when it was read.
handback::ReachedCard reachedCard(const opening::Controller& card, handback::CardIdentity identity = {});

// Whether a record was made over the link card reaches (the same USB
// adapter, the same device, or the same configured port and selector).
bool sameLink(const handback::RecordedLink& recorded, const opening::Controller& card);

// "left by relay-temporary (PID 4242, started 2027-01-03T20:35:28+00:00)".
std::string leftBy(const handback::Record& r);

// The warning lines (without the program's prefix) of a read command on
// card: one per actuator an abandoned record of this link owes, and one per
// bad record. Empty, and nothing read, when the directory holds no record.
std::vector<std::string> abandonedWarnings(const opening::Controller& card);

// Hands back every actuator r owes over card, each in an actuator session
// of its own (the window, the held signals, the card's identity checked),
// printing each hand-back's line on out; a relay is verified by a status
// read. Removes the record file once every actuator was handed back.
// Returns the failures joined; the record is then kept.
base::Error replayRecord(const opening::Controller& card, const FoundRecord& found, std::ostream& out,
                         std::ostream& notices);

// Before an actuator command's test: hands back what abandoned records of
// this card owe (the card by its identity where both it and the record tell
// one, else by its link), one line each on notices; a bad record, or one of
// another card at this link, is a warning and is kept. Fails, and the test
// must not start, when a hand-back failed or a running envobench holds a
// record of this card.
base::Error takeBackAbandoned(const opening::Controller& card, const handback::CardIdentity& identity,
                              std::ostream& notices);

// "hand-back record PATH: WHY; the file is kept".
std::string badRecordLine(const FoundRecord& f);

}  // namespace envobench
