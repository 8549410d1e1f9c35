#include "internal/base/context.h"

#include <thread>

#include <condition_variable>
#include <mutex>

namespace base {

const Error ErrCanceled = newError("context canceled");
const Error ErrDeadlineExceeded = newError("context deadline exceeded");

namespace detail {

// Contexts are few and short-lived, so one process-wide lock and condition
// variable serve them all: a cancel wakes every waiter, which re-checks its
// own context.
std::mutex& contextMutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& contextWake() {
  static std::condition_variable cv;
  return cv;
}

struct ContextState {
  std::shared_ptr<ContextState> parent;
  std::optional<Clock::time_point> deadline;  // effective: includes ancestors'
  Error err;                                  // latched once the context ends
  std::shared_ptr<ContextTrigger> trigger;    // an outside event that ends it
};

namespace {

Error errLocked(ContextState* s) {
  if (s == nullptr) return Error();
  if (s->err) return s->err;
  if (s->deadline && Clock::now() >= *s->deadline) {
    s->err = ErrDeadlineExceeded;
  } else if (s->trigger && s->trigger->fired()) {
    s->err = ErrCanceled;
  } else if (Error parentErr = errLocked(s->parent.get())) {
    s->err = parentErr;
  }
  return s->err;
}

// The nearest trigger on the way to the root, or nullptr.
ContextTrigger* triggerOf(ContextState* s) {
  for (; s != nullptr; s = s->parent.get()) {
    if (s->trigger) return s->trigger.get();
  }
  return nullptr;
}

}  // namespace
}  // namespace detail

Context Context::background() { return Context(nullptr); }

Error Context::err() const {
  std::lock_guard lock(detail::contextMutex());
  return detail::errLocked(state_.get());
}

std::optional<Clock::time_point> Context::deadline() const {
  return state_ ? state_->deadline : std::nullopt;
}

Error Context::sleepFor(Duration d) const { return sleepUntil(Clock::now() + d); }

Error Context::sleepUntil(Clock::time_point until) const {
  std::unique_lock lock(detail::contextMutex());
  while (true) {
    if (Error e = detail::errLocked(state_.get())) return e;
    Clock::time_point now = Clock::now();
    if (now >= until) return Error();
    Clock::time_point wakeAt = until;
    if (auto dl = deadline(); dl && *dl < wakeAt) wakeAt = *dl;
    if (ContextTrigger* trigger = detail::triggerOf(state_.get())) {
      // The event is waited for here, on this thread; errLocked then latches
      // the cancellation.
      lock.unlock();
      (void)trigger->waitUntil(wakeAt);
      lock.lock();
      continue;
    }
    detail::contextWake().wait_until(lock, wakeAt);
  }
}

std::pair<Context, CancelFunc> withCancel(const Context& parent) {
  auto state = std::make_shared<detail::ContextState>();
  state->parent = parent.state_;
  state->deadline = parent.deadline();
  std::weak_ptr<detail::ContextState> weak = state;
  CancelFunc cancel = [weak] {
    std::lock_guard lock(detail::contextMutex());
    if (auto s = weak.lock()) {
      if (!detail::errLocked(s.get())) s->err = ErrCanceled;
    }
    detail::contextWake().notify_all();
  };
  return {Context(std::move(state)), std::move(cancel)};
}

std::pair<Context, CancelFunc> withDeadline(const Context& parent, Clock::time_point at) {
  auto [ctx, cancel] = withCancel(parent);
  if (!ctx.state_->deadline || at < *ctx.state_->deadline) ctx.state_->deadline = at;
  return {ctx, cancel};
}

Context withTrigger(const Context& parent, std::shared_ptr<ContextTrigger> trigger) {
  auto state = std::make_shared<detail::ContextState>();
  state->parent = parent.state_;
  state->deadline = parent.deadline();
  state->trigger = std::move(trigger);
  return Context(std::move(state));
}

std::pair<Context, CancelFunc> withTimeout(const Context& parent, Duration timeout) {
  Clock::time_point now = Clock::now();
  // A timeout too large to represent is no deadline at all.
  if (timeout > Clock::time_point::max() - now) return withCancel(parent);
  return withDeadline(parent, now + timeout);
}

void sleepFor(Duration d) {
  if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

}  // namespace base
