#include "internal/base/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace base {
namespace {

// The write end of the active interception's pipe; -1 when none is active.
// The handler only writes one byte to it, which is async-signal-safe.
std::atomic<int> activeWriteFd{-1};

extern "C" void onSignal(int) {
  int saved = errno;
  int fd = activeWriteFd.load();
  if (fd >= 0) {
    char b = 1;
    ssize_t ignored = ::write(fd, &b, 1);
    (void)ignored;
  }
  errno = saved;
}

sigset_t interceptedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

sigset_t deferredSignals() {
  sigset_t set = interceptedSignals();
  sigaddset(&set, SIGPIPE);
  return set;
}

void setDisposition(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

struct SignalInterception::Impl {
  int readFd = -1;
  int writeFd = -1;
  int stopReadFd = -1;
  int stopWriteFd = -1;
  CancelFunc cancel;
  sigset_t savedMask;  // the starting thread's mask before the interception
  std::atomic<bool> signalled{false};
  std::thread watcher;
  bool stopped = false;

  // Waits for a signal byte or the stop request; the first signal cancels,
  // later ones are read and absorbed until stop.
  void watch() {
    pollfd fds[2] = {{readFd, POLLIN, 0}, {stopReadFd, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents & POLLIN) {
        char buf[64];
        while (::read(readFd, buf, sizeof buf) > 0) {
        }
        if (!signalled.exchange(true)) cancel();
      }
    }
  }
};

std::unique_ptr<SignalInterception> SignalInterception::start(const Context& parent) {
  auto [ctx, cancel] = withCancel(parent);
  auto impl = std::make_unique<Impl>();
  impl->cancel = cancel;
  int sig[2];
  int stop[2];
  if (::pipe2(sig, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    ::close(sig[0]);
    ::close(sig[1]);
    return nullptr;
  }
  impl->readFd = sig[0];
  impl->writeFd = sig[1];
  impl->stopReadFd = stop[0];
  impl->stopWriteFd = stop[1];
  // The watcher starts with both signals blocked and keeps them so, so they
  // always reach the starting thread: the one whose mask start and stop
  // manage (and a deferral, when one is active, covers).
  const sigset_t both = interceptedSignals();
  pthread_sigmask(SIG_BLOCK, &both, &impl->savedMask);
  activeWriteFd.store(impl->writeFd);
  setDisposition(onSignal);
  Impl* raw = impl.get();
  impl->watcher = std::thread([raw] { raw->watch(); });
  pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
  return std::unique_ptr<SignalInterception>(new SignalInterception(ctx, std::move(impl)));
}

SignalInterception::SignalInterception(Context ctx, std::unique_ptr<Impl> impl)
    : ctx_(std::move(ctx)), impl_(std::move(impl)) {}

SignalInterception::~SignalInterception() { stop(); }

bool SignalInterception::signalled() const { return impl_->signalled.load(); }

void SignalInterception::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  // The mask first: under a deferral a signal from here on stays pending
  // rather than meeting the default disposition.
  pthread_sigmask(SIG_SETMASK, &impl_->savedMask, nullptr);
  setDisposition(SIG_DFL);
  activeWriteFd.store(-1);
  char b = 1;
  ssize_t ignored = ::write(impl_->stopWriteFd, &b, 1);
  (void)ignored;
  impl_->watcher.join();
  for (int fd : {impl_->readFd, impl_->writeFd, impl_->stopReadFd, impl_->stopWriteFd}) ::close(fd);
}

SignalDeferral::SignalDeferral() {
  const sigset_t deferred = deferredSignals();
  pthread_sigmask(SIG_BLOCK, &deferred, &saved_);
}

SignalDeferral::~SignalDeferral() { release(); }

void SignalDeferral::release() {
  if (!active_) return;
  active_ = false;
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void SignalDeferral::handOver() { active_ = false; }

void releaseDeferredSignals() {
  const sigset_t deferred = deferredSignals();
  pthread_sigmask(SIG_UNBLOCK, &deferred, nullptr);
}

}  // namespace base
