// The signals a technician can send to a command, without a thread or a
// handler: the signals are blocked in the calling thread and taken off as
// pending signals where the program looks for them (sigtimedwait), so nothing
// has to be started, and nothing can fail to start, while a stretch of a
// command must not be cut short. This file is the only place that changes
// the thread's signal mask.
//
// The signals are sorted by what their default action does to the process,
// from the system's own list (1 to SIGRTMAX, the real-time ones included),
// never by a hand-written list of names:
//  - ending signals: every one whose default ends the process, except
//    SIGKILL, which cannot be held, and the synchronous faults (SIGSEGV,
//    SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS), which the program's own fault
//    raises and blocking cannot defer;
//  - among them the output signals SIGPIPE and SIGXFSZ, which the program's
//    own failed write raises (a closed pipe, a file-size limit): the write
//    fails with its error (EPIPE, EFBIG) all the same, and the signal adds
//    nothing;
//  - the job-control signals that stop the process (SIGTSTP, SIGTTIN,
//    SIGTTOU; SIGSTOP cannot be held);
//  - the rest (SIGCHLD, SIGCONT, SIGURG, SIGWINCH) is ignored by default.
// The stop signals, which end a command in order, are the ending signals but
// the output ones: SIGINT and SIGTERM for a watch, and every one of them
// while an actuator is out of automatic control.
//
// SignalHold blocks every ending and job-control signal: one that arrives
// stays pending, and a write to a broken pipe or past a file-size limit just
// fails. SignalInterception blocks a set of stop
// signals and gives a context that the first of them cancels; later ones are
// absorbed, and when the interception stops the signals have their earlier
// effect again (their default one, or held when a hold is active).
//
// The process is meant to be single-threaded while either is active: a
// signal sent to the process goes to a thread that does not block it.
#pragma once

#include <signal.h>

#include <memory>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"

namespace base {

// Which signals stop a command: SIGINT and SIGTERM; those and the ones a
// terminal or session going away sends (SIGHUP, SIGQUIT); or every stop
// signal (each ending signal but SIGPIPE and SIGXFSZ).
enum class StopSignals { interrupt, terminal, ending };

// What a signal's default action does to the process.
enum class DefaultAction { ends, stops, none };
DefaultAction defaultAction(int sig);

// The signal numbers of the system that a program may block, in order: 1 to
// SIGRTMAX without those the C library keeps for itself.
std::vector<int> systemSignals();

// Whether sig is one of the signals SignalHold holds: its default ends or
// stops the process and it is neither SIGKILL, SIGSTOP nor a synchronous
// fault.
bool holdable(int sig);
// Whether sig is a held signal that a wait takes as a request to stop: a
// holdable ending signal other than SIGPIPE and SIGXFSZ.
bool stopsCommands(int sig);

class SignalInterception {
 public:
  // Starts intercepting. The returned object's context is a child of parent
  // that the first of the stop signals cancels; the cancellation is found when
  // the context is asked (err, done) or waited on (sleepFor, sleepUntil). A
  // signal that was pending (held) when the interception started cancels its
  // context at once. Only one interception may be active at a time.
  static std::unique_ptr<SignalInterception> start(const Context& parent,
                                                   StopSignals which = StopSignals::interrupt);

  ~SignalInterception();
  SignalInterception(const SignalInterception&) = delete;
  SignalInterception& operator=(const SignalInterception&) = delete;

  const Context& context() const { return ctx_; }
  // Whether a signal has arrived since the interception started (looking for
  // one that is pending).
  bool signalled() const;
  // Stops intercepting: takes off signals that arrived meanwhile (absorbed)
  // and puts back the calling thread's mask from before start. Idempotent.
  void stop();

 private:
  struct Watch;
  SignalInterception(Context ctx, std::shared_ptr<Watch> watch, sigset_t stops);

  Context ctx_;
  sigset_t stops_;
  std::shared_ptr<Watch> watch_;
  sigset_t savedMask_{};  // the thread's mask before start
  bool stopped_ = false;
};

// Holds every holdable signal (above) for the object's lifetime (or until
// release) by blocking them in the calling thread. On release the thread's
// earlier mask comes back, and a signal that arrived meanwhile takes its
// effect then. A SIGPIPE or SIGXFSZ that the hold caught is dropped first:
// the write it belonged to has already failed with its error.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  // Ends the hold. Idempotent.
  void release();
  // Lets go of the signals without unblocking them: they stay held until
  // releaseHeldSignals, so a program can report its result first.
  void handOver();

 private:
  sigset_t saved_;
  bool active_ = true;
};

// Waits until `until` or until a stop signal (StopSignals::ending) is
// pending, and takes that signal off; returns whether one was. The signals are blocked for the wait
// (a held one that is already pending ends it at once); the thread's mask
// from before comes back afterwards.
bool waitForStopSignal(Clock::time_point until);

// The same, except that SIGHUP does not end the wait: it stays pending (held)
// and takes its effect once the program lets the held signals go. For a wait
// that must go on when the terminal or the SSH session went away, since
// nobody is left to decide to give up.
bool waitForStopSignalPastHangUp(Clock::time_point until);

// Drops a pending SIGPIPE or SIGXFSZ, then unblocks every signal a hold
// holds in the calling thread: a signal held until now takes its default
// effect at once (an ending signal ends the process, a job-control signal
// stops it).
void releaseHeldSignals();

// For a program that serves on threads of its own until it is told to stop
// (the simulated card). blockTerminationSignals blocks SIGINT and SIGTERM in
// the calling thread, so that the threads it starts afterwards inherit the
// mask and none of them is picked to take one, and ignores SIGPIPE, so that
// a reader of the program's output that goes away does not end it.
// waitForTerminationSignal then waits on that thread until SIGINT or SIGTERM
// arrives and takes it off.
void blockTerminationSignals();
void waitForTerminationSignal();

}  // namespace base
