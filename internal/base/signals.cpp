#include "internal/base/signals.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace base {
namespace {

// pthread_sigmask, checked. It fails only for an invalid how, which is a
// fault of this file; a process that went on with a mask other than the one
// it relies on could be ended or stopped with an actuator out of automatic
// control, so it stops here instead, saying why.
void setMask(int how, const sigset_t* set, sigset_t* old) {
  const int rc = ::pthread_sigmask(how, set, old);
  if (rc == 0) return;
  std::fprintf(stderr, "pthread_sigmask: %s\n", std::strerror(rc));
  std::abort();
}

bool synchronousFault(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP || sig == SIGSYS;
}

bool outputSignal(int sig) { return sig == SIGPIPE || sig == SIGXFSZ; }

sigset_t setOf(bool (*member)(int)) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : systemSignals()) {
    if (member(sig)) sigaddset(&set, sig);
  }
  return set;
}

sigset_t stopSignals(StopSignals which = StopSignals::ending) {
  if (which == StopSignals::ending) return setOf(stopsCommands);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (which == StopSignals::terminal) {
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
  }
  return set;
}

sigset_t heldSignals() { return setOf(holdable); }

sigset_t outputSignals() { return setOf(outputSignal); }

// Takes off one pending signal of set without waiting; whether there was one.
bool takePending(const sigset_t& set) {
  const timespec none{};
  while (true) {
    if (::sigtimedwait(&set, nullptr, &none) > 0) return true;
    if (errno != EINTR) return false;
  }
}

// Takes off every pending signal of set.
void drainPending(const sigset_t& set) {
  while (takePending(set)) {
  }
}

timespec timespecOf(Clock::duration d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nsecs = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return timespec{static_cast<time_t>(secs.count()), static_cast<long>(nsecs.count())};
}

}  // namespace

DefaultAction defaultAction(int sig) {
  switch (sig) {
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH: return DefaultAction::none;
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU: return DefaultAction::stops;
    default: return DefaultAction::ends;  // every other signal, the real-time ones included
  }
}

std::vector<int> systemSignals() {
  std::vector<int> out;
  sigset_t probe;
  sigemptyset(&probe);
  // The C library refuses the numbers it keeps for its own threads.
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    if (sigaddset(&probe, sig) == 0) out.push_back(sig);
  }
  return out;
}

bool holdable(int sig) {
  return defaultAction(sig) != DefaultAction::none && sig != SIGKILL && sig != SIGSTOP && !synchronousFault(sig);
}

bool stopsCommands(int sig) { return holdable(sig) && defaultAction(sig) == DefaultAction::ends && !outputSignal(sig); }

namespace {

// Waits for one of set, already blocked, until `until`.
bool waitBlocked(const sigset_t& set, Clock::time_point until) {
  while (true) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return takePending(set);
    // Waits are cut into slices of at most a day, far inside timespec's range.
    const timespec slice = timespecOf(std::min<Clock::duration>(left, std::chrono::hours(24)));
    if (::sigtimedwait(&set, nullptr, &slice) > 0) return true;
    if (errno != EINTR && errno != EAGAIN) return false;
  }
}

}  // namespace

bool waitForStopSignal(Clock::time_point until) {
  const sigset_t set = stopSignals();
  sigset_t saved;
  setMask(SIG_BLOCK, &set, &saved);
  const bool signalled = waitBlocked(set, until);
  setMask(SIG_SETMASK, &saved, nullptr);
  return signalled;
}

bool waitForStopSignalPastHangUp(Clock::time_point until) {
  sigset_t set = stopSignals();
  sigdelset(&set, SIGHUP);
  sigset_t blocked = set;
  sigaddset(&blocked, SIGHUP);
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &blocked, &saved);
  const bool signalled = waitBlocked(set, until);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return signalled;
}

// The interception's event: a stop signal taken off as pending. The
// first one latches; later ones stay pending until stop absorbs them.
struct SignalInterception::Watch final : ContextTrigger {
  explicit Watch(sigset_t s) : stops(s) {}
  sigset_t stops;
  bool signalled = false;
  bool fired() override {
    if (!signalled) signalled = takePending(stops);
    return signalled;
  }
  bool waitUntil(Clock::time_point until) override {
    if (!signalled) signalled = waitBlocked(stops, until);
    return signalled;
  }
};

std::unique_ptr<SignalInterception> SignalInterception::start(const Context& parent, StopSignals which) {
  const sigset_t stops = stopSignals(which);
  auto watch = std::make_shared<Watch>(stops);
  Context ctx = withTrigger(parent, watch);
  auto interception =
      std::unique_ptr<SignalInterception>(new SignalInterception(std::move(ctx), watch, stops));
  setMask(SIG_BLOCK, &stops, &interception->savedMask_);
  return interception;
}

SignalInterception::SignalInterception(Context ctx, std::shared_ptr<Watch> watch, sigset_t stops)
    : ctx_(std::move(ctx)), stops_(stops), watch_(std::move(watch)) {}

SignalInterception::~SignalInterception() { stop(); }

bool SignalInterception::signalled() const { return !stopped_ && watch_->fired(); }

void SignalInterception::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Signals that came after the first are absorbed; so is the first when
  // nobody looked for it.
  drainPending(stops_);
  setMask(SIG_SETMASK, &savedMask_, nullptr);
}

SignalHold::SignalHold() {
  const sigset_t held = heldSignals();
  setMask(SIG_BLOCK, &held, &saved_);
}

SignalHold::~SignalHold() { release(); }

void SignalHold::release() {
  if (!active_) return;
  active_ = false;
  sigset_t output = outputSignals();
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    if (sigismember(&saved_, sig)) sigdelset(&output, sig);
  }
  drainPending(output);
  setMask(SIG_SETMASK, &saved_, nullptr);
}

void SignalHold::handOver() { active_ = false; }

void releaseHeldSignals() {
  drainPending(outputSignals());
  const sigset_t held = heldSignals();
  setMask(SIG_UNBLOCK, &held, nullptr);
}

void blockTerminationSignals() {
  const sigset_t set = stopSignals(StopSignals::interrupt);
  setMask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

void waitForTerminationSignal() {
  const sigset_t set = stopSignals(StopSignals::interrupt);
  int received = 0;
  while (::sigwait(&set, &received) != 0) {
  }
}

}  // namespace base
