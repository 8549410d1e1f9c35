// Cancellation contexts: a tree of handles that end when cancelled, when their
// deadline passes, or when their parent ends. A context's error is absent
// while it runs and then ErrCanceled or ErrDeadlineExceeded, recognised by
// identity. Waits (sleepFor, sleepUntil) end early when the context ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace base {

using Clock = std::chrono::steady_clock;

extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

namespace detail {
struct ContextState;
}

class ContextTrigger;

class Context {
 public:
  // The root context: never cancelled, no deadline.
  static Context background();

  // Absent while the context runs; ErrCanceled or ErrDeadlineExceeded after.
  Error err() const;
  bool done() const { return static_cast<bool>(err()); }
  // The effective deadline: the earliest of this context's and its ancestors'.
  std::optional<Clock::time_point> deadline() const;

  // Waits until d has passed or the context ends; returns the context's error
  // when it ended first (or had already ended), no error otherwise.
  Error sleepFor(Duration d) const;
  Error sleepUntil(Clock::time_point until) const;

 private:
  friend std::pair<Context, std::function<void()>> withCancel(const Context&);
  friend std::pair<Context, std::function<void()>> withDeadline(const Context&, Clock::time_point);
  friend Context withTrigger(const Context&, std::shared_ptr<ContextTrigger>);
  explicit Context(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ContextState> state_;
};

// Sleeps d whatever happens: for pauses that nothing may cut short (the
// card's time to act on a command).
void sleepFor(Duration d);

// Cancelling is idempotent and may be called from any thread.
using CancelFunc = std::function<void()>;

// An outside event that ends a context, found by looking rather than
// announced by another thread: fired says, without waiting, whether it has
// happened; waitUntil waits until it happens or the time comes and says
// whether it happened. A context given one (withTrigger) and its children
// end with ErrCanceled once it fires; their waits wait in waitUntil.
class ContextTrigger {
 public:
  virtual ~ContextTrigger() = default;
  virtual bool fired() = 0;
  virtual bool waitUntil(Clock::time_point until) = 0;
};

// A child that also ends when its cancel function is called.
std::pair<Context, CancelFunc> withCancel(const Context& parent);
// A child that also ends at the earlier of parent's deadline and `at`.
std::pair<Context, CancelFunc> withDeadline(const Context& parent, Clock::time_point at);
std::pair<Context, CancelFunc> withTimeout(const Context& parent, Duration timeout);
// A child that also ends when trigger fires. The trigger is asked on the
// context's thread only; a cancel from another thread does not cut short a
// wait inside waitUntil.
Context withTrigger(const Context& parent, std::shared_ptr<ContextTrigger> trigger);

}  // namespace base
