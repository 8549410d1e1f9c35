// The hand-back discipline of the actuator commands (relay-temporary,
// fan-temporary, fan-sweep) in one place. The dispatcher owns one session
// per actuator command; the command begins it just before its first command
// that may change the card, naming how the actuator is handed back. From
// then on the stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT), the
// job-control signals and SIGPIPE are held, so no signal can end or stop the
// process with the actuator out of automatic control, and the actuator is
// handed back on every way out: the command's own attempts (handBack) and,
// when the command leaves without a successful one, the exit guard's
// (finish, or the destructor on an exception), up to the number of attempts
// the command allows.
//
// Each attempt opens the port at once, whatever the transport's reconnect
// delay. An attempt that could not write its frame (no port, port busy,
// device gone) does not count: the hand-back tries again every
// cardRetryPause for up to cardWindow, saying so once on the notice stream,
// until a stop signal gives up. Nothing is started while a session runs: the
// waits take a held signal off as pending (no thread, no handler).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/signals.h"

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
// effect they had (default, or held inside a session).
void waitForRestore(base::Duration duration, std::ostream& output);

// How a command hands its actuator back.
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
  // not say what failed.
  std::string guardContext{};
};

class ActuatorSession {
 public:
  // card: the link each attempt opens at once (none in unit tests);
  // notices: where the waiting line goes (standard error); window: how long
  // a hand-back keeps trying a card it cannot reach.
  ActuatorSession(const opening::Controller* card, std::ostream& notices, base::Duration window = cardWindow);
  // On a way out that skipped finish (an exception), makes the exit guard's
  // attempt; the held signals stay held for the program to release once its
  // result is reported (base::releaseHeldSignals).
  ~ActuatorSession();
  ActuatorSession(const ActuatorSession&) = delete;
  ActuatorSession& operator=(const ActuatorSession&) = delete;

  // Holds the signals and arms the exit guard with plan. Call just before
  // the first command that may change the card; once only.
  void begin(HandBack plan);
  // One hand-back attempt, returning its error; nothing (and no command)
  // before begin, once the actuator was handed back or the attempts are used
  // up.
  base::Error handBack();
  // The first command provably changed nothing: no hand-back is owed.
  void forgo();
  // Waits duration or until a stop signal, which only cuts the wait short
  // and prints "Interrupted; restoring immediately.".
  void waitForRestore(base::Duration duration, std::ostream& output);
  // A context that the first stop signal cancels, for a command whose
  // exchanges and waits a signal ends (the sweep); later signals are
  // absorbed when the session finishes. Valid until the session ends.
  const base::Context& stopContext();
  // The exit guard: when the actuator has not been handed back, one more
  // attempt, whose error is returned. Idempotent; ends stopContext.
  base::Error finish();

  bool begun() const { return begun_; }
  bool handedBack() const { return handedBack_; }
  int attemptsMade() const { return attemptsMade_; }
  // Once finished without a hand-back: the line that tells the technician,
  // without the program's prefix; empty otherwise.
  std::string leftOutNotice() const;

 private:
  bool waitForCard();

  const opening::Controller* card_;
  std::ostream& notices_;
  base::Duration window_;
  HandBack plan_;
  std::optional<base::SignalHold> hold_;
  std::unique_ptr<base::SignalInterception> interception_;
  std::optional<base::Clock::time_point> windowEnd_;
  bool gaveUp_ = false;
  bool begun_ = false;
  bool finished_ = false;
  bool handedBack_ = false;
  int attemptsMade_ = 0;
};

}  // namespace envobench
