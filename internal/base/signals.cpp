#include "internal/base/signals.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace base {
namespace {

sigset_t stopSignals(StopSignals which = StopSignals::terminal) {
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

sigset_t heldSignals() {
  sigset_t set = stopSignals(StopSignals::terminal);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGTTIN);
  sigaddset(&set, SIGTTOU);
  sigaddset(&set, SIGPIPE);
  return set;
}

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
  pthread_sigmask(SIG_BLOCK, &set, &saved);
  const bool signalled = waitBlocked(set, until);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return signalled;
}

// The interception's event: a SIGINT or SIGTERM taken off as pending. The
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
  pthread_sigmask(SIG_BLOCK, &stops, &interception->savedMask_);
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
  pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

SignalHold::SignalHold() {
  const sigset_t held = heldSignals();
  pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

SignalHold::~SignalHold() { release(); }

void SignalHold::release() {
  if (!active_) return;
  active_ = false;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  if (!sigismember(&saved_, SIGPIPE)) drainPending(pipe);
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void SignalHold::handOver() { active_ = false; }

void releaseHeldSignals() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  drainPending(pipe);
  const sigset_t held = heldSignals();
  pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

void blockTerminationSignals() {
  const sigset_t set = stopSignals(StopSignals::interrupt);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

void waitForTerminationSignal() {
  const sigset_t set = stopSignals(StopSignals::interrupt);
  int received = 0;
  while (::sigwait(&set, &received) != 0) {
  }
}

}  // namespace base
