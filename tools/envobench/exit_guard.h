// Runs an action when the scope it guards is left, by whatever way: the
// actuator commands hand their actuator back with it.
#pragma once

#include <functional>
#include <utility>

namespace envobench {

class ExitGuard {
 public:
  explicit ExitGuard(std::function<void()> onExit) : onExit_(std::move(onExit)) {}
  ~ExitGuard() {
    if (onExit_) onExit_();
  }
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;

 private:
  std::function<void()> onExit_;
};

}  // namespace envobench
