/*
 * Creates the terminal pair, keeps one slave descriptor for itself and counts clients through
 * inotify. open must finish its own slave open before the watch is added, so that the count covers
 * clients alone. Afterwards handleNotices has to be called whenever the watch is readable, because
 * inUse and waitUntilRead rely on the count it maintains.
 */
#include "tools/re300-sim/pty.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace re300sim {

namespace {

base::Error sysError(std::string_view what) {
  return base::newError(fmt::format("{}: {}", what, std::strerror(errno)));
}

}  // namespace

base::Result<std::unique_ptr<PseudoTerminal>> PseudoTerminal::open() {
  // Owned from the start, so each early return below runs the destructor, which closes whatever
  // was opened so far.
  std::unique_ptr<PseudoTerminal> p(new PseudoTerminal());
  p->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (p->master_ < 0) return std::unexpected(sysError("open pseudo-terminal"));
  if (::grantpt(p->master_) != 0 || ::unlockpt(p->master_) != 0) {
    return std::unexpected(sysError("unlock pseudo-terminal"));
  }
  char name[128];
  if (::ptsname_r(p->master_, name, sizeof name) != 0) return std::unexpected(sysError("name pseudo-terminal"));
  p->path_ = name;

  p->slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p->slave_ < 0) return std::unexpected(sysError(fmt::format("open {}", name)));
  termios t{};
  if (::tcgetattr(p->slave_, &t) != 0) return std::unexpected(sysError("read line settings"));
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B115200);
  ::cfsetospeed(&t, B115200);
  // CLOCAL ignores modem control lines and CREAD enables the receiver.
  t.c_cflag |= CLOCAL | CREAD;
  if (::tcsetattr(p->slave_, TCSANOW, &t) != 0) return std::unexpected(sysError("set raw mode"));

  p->watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (p->watch_ < 0) return std::unexpected(sysError("watch device"));
  if (::inotify_add_watch(p->watch_, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    return std::unexpected(sysError(fmt::format("watch {}", name)));
  }
  return p;
}

PseudoTerminal::~PseudoTerminal() { close(); }

void PseudoTerminal::handleNotices() {
  if (watch_ < 0) return;
  alignas(inotify_event) char buf[4096];
  while (true) {
    const ssize_t n = ::read(watch_, buf, sizeof buf);
    // The watch is non-blocking, so a drained queue ends the loop with an error return.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_OPEN) ++users_;
      if ((e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && users_ > 0) {
        // Events are taken in order: open, open, close leaves one user and touches nothing; one
        // more close reaches zero and resets the line.
        if (--users_ == 0) {
          ::ioctl(slave_, TIOCNXCL);
          ::tcflush(slave_, TCIFLUSH);
        }
      }
      // Records vary in length, as e->len bytes of name may follow the fixed part.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

void PseudoTerminal::waitUntilRead(std::chrono::milliseconds limit) const {
  // Bytes written to the master reach the slave's input queue a moment
  // later, so an empty queue counts only after a short grace period.
  const auto start = std::chrono::steady_clock::now();
  // An empty queue is believed only after 50 ms; unread bytes keep the wait going up to the limit.
  const auto grace = start + std::chrono::milliseconds(50);
  while (slave_ >= 0 && users_ > 0 && std::chrono::steady_clock::now() < start + limit) {
    int unread = 0;
    if (::ioctl(slave_, FIONREAD, &unread) != 0) return;
    if (unread == 0 && std::chrono::steady_clock::now() >= grace) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void PseudoTerminal::stopInput(bool stopped) {
  // The slave's output is what clients write; a stopped one has no room.
  if (slave_ >= 0) ::tcflow(slave_, stopped ? TCOOFF : TCOON);
}

void PseudoTerminal::close() {
  // Resetting each descriptor to -1 lets the destructor call this again after an explicit close.
  for (int* fd : {&watch_, &slave_, &master_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  users_ = 0;
}

}  // namespace re300sim
