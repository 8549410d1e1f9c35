// Runs an action when the scope it guards is left, by whatever way: the
// actuator commands hand their actuator back with it.
#pragma once

#include <functional>
#include <utility>

namespace envobench {

class exitGuard {
 public:
  explicit exitGuard(std::function<void()> onExit) : onExit_(std::move(onExit)) {}
  ~exitGuard() {
    if (onExit_) onExit_();
  }
  exitGuard(const exitGuard&) = delete;
  exitGuard& operator=(const exitGuard&) = delete;

 private:
  std::function<void()> onExit_;
};

}  // namespace envobench
