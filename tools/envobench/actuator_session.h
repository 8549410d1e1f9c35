// The hand-back discipline of the actuator commands (relay-temporary,
// fan-temporary, fan-sweep) in one place. The dispatcher makes one session
// per actuator command from the hand-back plan that the command's kind gives
// it, just before the command's first step that may change the card. From
// then on every signal that would end or stop the process (all but SIGKILL,
// SIGSTOP and the synchronous faults; see internal/base/signals.h) is held,
// so none can end or stop the process with the actuator out of automatic
// control, and the actuator is handed back on every way out: the command's
// own attempts (handBack, where the command checks something after it) and,
// when the command leaves without a successful one, the exit guard's
// (finish, or the destructor on an exception), up to the number of attempts
// the command allows.
//
// Each attempt opens the port at once, whatever the transport's reconnect
// delay. An attempt that never reached the card (its frame could not be
// written: no port, port busy, device gone) or whose link went away before
// the card answered (hang-up, end of file, an I/O error, the port closed
// under the read) does not count: the hand-back tries again every
// cardRetryPause for up to cardWindow, saying so once on the notice stream
// (and once more when the card then takes it), until a stop signal gives up.
// Only a card that answered (refused, or took it) or stayed silent on a live
// link spends an attempt. Nothing is started while a session runs: the waits
// take a held signal off as pending (no thread, no handler).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/signals.h"
#include "internal/handback/record.h"
#include "internal/base/timekeeper.h"

namespace opening {
class Controller;
}  // namespace opening

namespace envobench {

// How long a hand-back keeps trying a card it cannot reach, and how often.
inline constexpr base::Duration cardWindow = std::chrono::seconds(30);
inline constexpr base::Duration cardRetryPause = std::chrono::milliseconds(250);

// Blocks until duration has passed or a stop signal arrives; the signal
// only cuts the wait short, printing "Interrupted; restoring immediately.".
// The signals are blocked for the wait only: outside it they keep the
// effect they had (default, or held inside a session). True when a signal
// cut the wait short.
bool waitForRestore(base::Duration duration, std::ostream& output, base::Timekeeper& time = base::realTime());

// How a command hands its actuator back; the command's kind gives it to the
// dispatcher, which arms it.
struct HandBack {
  // Sends the hand-back command once and reports it (its success line is
  // its own).
  std::function<base::Error()> send;
  // How many hand-back commands that reached the card the command allows
  // in all: two for the temporary tests, one for the sweep.
  int attempts = 1;
  // The actuator as the notices name it: "the heater relay", "fan 2",
  // "the fans".
  std::string actuator;
  // What the exit guard's error is wrapped in, when send's own error does
  // not say what failed; given the command's own error.
  std::function<std::string(const base::Error& commandErr)> guardContext{};
  // The line that tells the technician the actuator was handed back after a
  // stop signal ended the command, for a command whose output has no room
  // for it (the sweep's table); empty when send prints its own line.
  std::string handedBackNotice{};
  // What is owed, as the durable record keeps it: each actuator with its
  // exact hand-back (a relay's state before the test, a fan's speed 0).
  std::vector<handback::OwedHandBack> owed{};
};

class HandBackRecord;

class ActuatorSession {
 public:
  // Holds the signals and arms the exit guard with plan. card: the link each
  // attempt opens at once (none in unit tests); notices: where the waiting
  // lines go (standard error); window: how long a hand-back keeps trying a
  // card it cannot reach; time: the clock and the waits (a fake one in unit
  // tests).
  ActuatorSession(HandBack plan, const opening::Controller* card, std::ostream& notices,
                  base::Duration window = cardWindow, base::Timekeeper& time = base::realTime());
  // On a way out that skipped finish (an exception), makes the exit guard's
  // attempt; the held signals stay held for the program to release once its
  // result is reported (base::releaseHeldSignals).
  ~ActuatorSession();
  ActuatorSession(const ActuatorSession&) = delete;
  ActuatorSession& operator=(const ActuatorSession&) = delete;

  // One hand-back attempt, returning its error; nothing (and no command)
  // once the actuator was handed back or the attempts are used up.
  base::Error handBack();
  // The first command provably changed nothing: no hand-back is owed.
  void forgo();
  // At most one more hand-back is owed (a first command that may or may
  // not have reached the card).
  void oweOneAtMost();
  // The card refused the first command that may change it: it took
  // nothing. Hand-backs may still be sent, but the actuator is not said to
  // be under manual control whatever becomes of them.
  void nothingTaken();
  // A check after a successful hand-back shows the actuator not where the
  // hand-back put it: the notice then says it may still be under manual
  // control.
  void doubt();
  // Waits duration or until a stop signal, which only cuts the wait short
  // and prints "Interrupted; restoring immediately.".
  void waitForRestore(base::Duration duration, std::ostream& output);
  // Whether a stop signal cut waitForRestore short: the test did not run
  // its whole time (a run of several tests stops after this one).
  bool interrupted() const { return interrupted_; }
  // A context that the first stop signal cancels, for a command whose
  // exchanges and waits a signal ends (the sweep); later signals are
  // absorbed when the session finishes. Valid until the session ends.
  const base::Context& stopContext();
  // The exit guard: while the actuator has not been handed back, the
  // attempts that are left; their errors (each one not repeating the one
  // before), wrapped in the plan's guard context for commandErr, are
  // returned. Idempotent; ends stopContext.
  base::Error finish(const base::Error& commandErr = base::Error());

  // The card every attempt must reach: before an attempt over a port that
  // is not open (the first, or a reopen after the link was lost) the card's
  // identity is read, and a card that does not tell it is the expected one
  // gets nothing: the port is closed again and the waiting goes on. An
  // unknown identity (a card that reports none) leaves the check to the
  // USB identity rule of the transport.
  void expectCard(handback::CardIdentity identity);
  // The durable record of what the session owes: removed when the session
  // finishes with the actuator handed back (mayBeLeftManual false), kept
  // otherwise. Its card is the expected one.
  void keepRecord(std::unique_ptr<HandBackRecord> record);
  // Once finished: whether the actuator may still be under manual control,
  // because no hand-back was taken or a check after it doubted it, and the
  // card took the first command (nothingTaken was not called). The
  // notice's left-manual line says exactly this.
  bool mayBeLeftManual() const;
  // Once finished: the line that tells the technician how the actuator was
  // left, without the program's prefix, when the output has not told it: it
  // may still be under manual control, or, for a command that a stop signal
  // cancelled through stopContext, the plan's handedBackNotice. Empty
  // otherwise.
  std::string notice() const;

 private:
  bool waitForCard();
  base::Error checkCard();

  const opening::Controller* card_;
  std::ostream& notices_;
  base::Duration window_;
  base::Timekeeper& time_;
  HandBack plan_;
  std::optional<base::SignalHold> hold_;
  std::unique_ptr<base::SignalInterception> interception_;
  std::optional<base::Clock::time_point> windowEnd_;
  bool gaveUp_ = false;
  bool waited_ = false;  // the waiting line was printed
  bool finished_ = false;
  bool doubted_ = false;
  bool interrupted_ = false;
  bool nothingTaken_ = false;
  bool stoppedBySignal_ = false;
  bool handedBack_ = false;
  int attemptsMade_ = 0;
  std::optional<handback::CardIdentity> expected_;
  std::unique_ptr<HandBackRecord> record_;
  // Another card answered at the link during the window.
  bool metOtherCard_ = false;
  // The last attempt's error, which the left-manual line may explain.
  base::Error lastErr_;
};

}  // namespace envobench
