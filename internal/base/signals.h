// Interception of the interrupt (SIGINT) and termination (SIGTERM) signals
// for a bounded stretch of a command: while intercepted, the first of them
// cancels a context instead of ending the process and later ones are
// absorbed; once stopped, both signals have their default effect again.
//
// A stretch that must not be cut short (an actuator that has to be handed
// back) defers the two signals instead, together with SIGPIPE (a reader of
// the output that goes away): SignalDeferral blocks them in the calling
// thread, so one that arrives stays pending and takes its default effect only
// when the deferral is released; meanwhile a write to a broken pipe just
// fails. An interception started while a deferral is active still works: it
// receives SIGINT and SIGTERM for its own stretch and blocks them again when
// it stops.
#pragma once

#include <signal.h>

#include <memory>

#include "internal/base/context.h"

namespace base {

class SignalInterception {
 public:
  // Starts intercepting. The returned object's context is a child of parent
  // that the first SIGINT or SIGTERM cancels. Only one interception may be
  // active at a time in a process. The calling thread receives the signals
  // until stop, which must run on the same thread and puts back the thread's
  // signal mask from before start; a signal that was pending (deferred) when
  // the interception started cancels its context at once.
  static std::unique_ptr<SignalInterception> start(const Context& parent);

  ~SignalInterception();
  SignalInterception(const SignalInterception&) = delete;
  SignalInterception& operator=(const SignalInterception&) = delete;

  const Context& context() const { return ctx_; }
  // Whether a signal has arrived since the interception started.
  bool signalled() const;
  // Stops intercepting: puts back the calling thread's signal mask, then
  // restores the default dispositions. Idempotent.
  void stop();

 private:
  struct Impl;
  SignalInterception(Context ctx, std::unique_ptr<Impl> impl);

  Context ctx_;
  std::unique_ptr<Impl> impl_;
};

// Defers SIGINT, SIGTERM and SIGPIPE for the object's lifetime (or until
// release) by blocking them in the calling thread. Meant for a single-threaded stretch:
// other threads must block the signals themselves, as the interception's
// watcher does. On release the thread's earlier mask comes back, and a signal
// that arrived meanwhile takes its default effect then.
class SignalDeferral {
 public:
  SignalDeferral();
  ~SignalDeferral();
  SignalDeferral(const SignalDeferral&) = delete;
  SignalDeferral& operator=(const SignalDeferral&) = delete;

  // Ends the deferral. Idempotent; must run on the thread that made it.
  void release();
  // Lets go of the signals without unblocking them: they stay deferred until
  // releaseDeferredSignals, so a program can report its result first.
  void handOver();

 private:
  sigset_t saved_;
  bool active_ = true;
};

// Unblocks SIGINT, SIGTERM and SIGPIPE in the calling thread: a signal
// deferred until now takes its default effect at once.
void releaseDeferredSignals();

}  // namespace base
