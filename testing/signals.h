// Test support for signals: whether this process can send a signal and have
// it arrive, and whether one is blocked or pending in the calling thread.
//
// On a Linux kernel every signal can be sent; under qemu's user-mode
// emulation (the arm64 suite) the emulator keeps the top real-time signals
// for itself, and kill() refuses them with EINVAL. Tests that send each
// signal of the system's list skip the ones the platform under them cannot
// carry, rather than failing on the emulator's limit.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <ctime>

namespace testsupport {

inline bool sendableSignal(int sig) {
  sigset_t one;
  sigemptyset(&one);
  if (sigaddset(&one, sig) != 0) return false;
  sigset_t saved;
  if (pthread_sigmask(SIG_BLOCK, &one, &saved) != 0) return false;
  bool arrived = false;
  if (::kill(::getpid(), sig) == 0) {
    const timespec wait{1, 0};
    arrived = sigtimedwait(&one, nullptr, &wait) == sig;
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return arrived;
}

// Whether sig is blocked in the calling thread.
inline bool blockedHere(int sig) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, sig) == 1;
}

// Whether sig is pending for the calling thread or the process.
inline bool pendingHere(int sig) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, sig) == 1;
}

}  // namespace testsupport
