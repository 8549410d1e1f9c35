// The hand-back discipline of the actuator commands (relay-temporary,
// fan-temporary, fan-sweep) in one place. A session is begun just before the
// first command that may change the card; from then on SIGINT, SIGTERM and
// SIGPIPE are held, so no signal can end the process with the actuator out
// of automatic control, and the actuator is handed back on every way out:
// the command's own attempts (handBack) and, when the command leaves without
// a successful one, the exit guard's (finish, or the destructor on an
// exception), up to the number of attempts the command allows.
//
// Nothing is started while a session runs: the interruptible wait takes a
// held signal off as pending (no thread, no handler). A hand-back attempt
// that would fall inside the serial transport's reconnect delay first waits
// for the delay to pass, at most linkWaitLimit, so that a card that comes
// back within it gets the hand-back.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/signals.h"

namespace envobench {

// The longest a hand-back attempt waits for the link, whatever the
// configured reconnect delay.
inline constexpr base::Duration linkWaitLimit = std::chrono::seconds(10);

// When the link may next be tried: a point in time while the transport is
// inside its reconnect delay, nothing otherwise.
using ReconnectTime = std::function<std::optional<std::chrono::system_clock::time_point>()>;

// Blocks until duration has passed or SIGINT or SIGTERM arrives; the signal
// only cuts the wait short, printing "Interrupted; restoring immediately.".
// Both signals are blocked for the wait only: outside it they keep the
// effect they had (default, or held inside a session).
void waitForRestore(base::Duration duration, std::ostream& output);

class ActuatorSession {
 public:
  // handBack sends the hand-back command once and reports it (its success
  // line is its own); attempts is how many hand-back commands the command
  // may send in all (two for the temporary tests, one for the sweep).
  ActuatorSession(std::function<base::Error()> handBack, int attempts, ReconnectTime reconnectAt = {});
  // On a way out that skipped finish (an exception), makes the exit guard's
  // attempt; then lets go of the held signals unless they were handed over.
  ~ActuatorSession();
  ActuatorSession(const ActuatorSession&) = delete;
  ActuatorSession& operator=(const ActuatorSession&) = delete;

  // Holds the signals and arms the exit guard. Call just before the first
  // command that may change the card.
  void begin();
  // One hand-back attempt, returning its error; nothing (and no command)
  // once the actuator was handed back or the attempts are used up.
  base::Error handBack();
  // The first command provably changed nothing: no hand-back is owed.
  void forgo();
  // Waits duration or until a SIGINT or SIGTERM, which only cuts the wait
  // short and prints "Interrupted; restoring immediately.".
  void waitForRestore(base::Duration duration, std::ostream& output);
  // The exit guard: when the actuator has not been handed back, one more
  // attempt, its error dropped. Idempotent.
  void finish();
  // Keeps the held signals held after the session ends; the program lets
  // them take their effect once its result is reported
  // (base::releaseHeldSignals).
  void handOver();

  bool handedBack() const { return handedBack_; }
  int attemptsMade() const { return attemptsMade_; }

 private:
  void waitForLink() const;

  std::function<base::Error()> handBack_;
  int attempts_;
  ReconnectTime reconnectAt_;
  std::optional<base::SignalHold> hold_;
  bool begun_ = false;
  bool finished_ = false;
  bool handedBack_ = false;
  int attemptsMade_ = 0;
};

}  // namespace envobench
