// Interception of the interrupt (SIGINT) and termination (SIGTERM) signals
// for a bounded stretch of a command: while intercepted, the first of them
// cancels a context instead of ending the process and later ones are
// absorbed; once stopped, both signals have their default effect again.
#pragma once

#include <memory>

#include "internal/base/context.h"

namespace base {

class SignalInterception {
 public:
  // Starts intercepting. The returned object's context is a child of parent
  // that the first SIGINT or SIGTERM cancels. Only one interception may be
  // active at a time in a process.
  static std::unique_ptr<SignalInterception> start(const Context& parent);

  ~SignalInterception();
  SignalInterception(const SignalInterception&) = delete;
  SignalInterception& operator=(const SignalInterception&) = delete;

  const Context& context() const { return ctx_; }
  // Whether a signal has arrived since the interception started.
  bool signalled() const;
  // Stops intercepting and restores the default dispositions. Idempotent.
  void stop();

 private:
  struct Impl;
  SignalInterception(Context ctx, std::unique_ptr<Impl> impl);

  Context ctx_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace base
