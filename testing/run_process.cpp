#include "testing/run_process.h"

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// A pipe whose ends close with the object.
struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void closeEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    closeEnd(0);
    closeEnd(1);
  }
};

std::vector<char*> cStrings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const std::string& program, char** argv, char** envp, const ProcessOptions& opts,
                            const Pipe& in, const Pipe& out, const Pipe& err, const char* terminal) {
  const std::string& dir = opts.dir;
  if (::dup2(in.fd[0], STDIN_FILENO) < 0 || ::dup2(out.fd[1], STDOUT_FILENO) < 0 ||
      ::dup2(err.fd[1], STDERR_FILENO) < 0) {
    ::_exit(127);
  }
  if (terminal != nullptr) {
    // A session of its own whose controlling terminal is the pseudo-terminal.
    if (::setsid() < 0) ::_exit(127);
    const int tty = ::open(terminal, O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0 || ::dup2(tty, STDIN_FILENO) < 0) ::_exit(127);
    ::close(tty);
  }
  // Start the program with the signal state of a fresh process, whatever the
  // test runner did to its own.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }
  if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
  for (const auto& [resource, value] : opts.limits) {
    const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    if (::setrlimit(resource, &limit) != 0) ::_exit(126);
  }
  if (opts.gid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(opts.gid)) != 0)) ::_exit(126);
  if (opts.uid >= 0 && ::setuid(static_cast<uid_t>(opts.uid)) != 0) ::_exit(126);
  ::execve(program.c_str(), argv, envp);
  ::_exit(127);
}

// Reads what is available on fd into sink; returns false at end of stream.
bool drain(int fd, std::string& sink) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      sink.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes input to the child's standard input. A child that exits without
// reading all of it must not end the calling test with SIGPIPE: the signal is
// blocked while writing, so the write fails with EPIPE instead, and the
// SIGPIPE that this raised is taken back before the signal is unblocked.
void writeInput(int fd, std::string_view input) {
  if (input.empty()) return;
  sigset_t pipeOnly, previous, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  bool broken = false;
  while (!input.empty()) {
    ssize_t n = ::write(fd, input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = n < 0 && errno == EPIPE;
      break;
    }
    input.remove_prefix(static_cast<std::size_t>(n));
  }
  if (broken && !pendingBefore) {
    const timespec now{};
    while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

ProcessResult runProcess(const std::string& program, const ProcessOptions& opts) {
  ProcessResult result;
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) {
    result.failure = std::string("pipe: ") + std::strerror(errno);
    return result;
  }

  std::vector<std::string> argTexts{program};
  argTexts.insert(argTexts.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv = cStrings(argTexts);
  std::vector<std::string> envTexts;
  std::vector<char*> envp;
  char** envPtr = environ;
  if (opts.env) {
    envTexts = *opts.env;
    envp = cStrings(envTexts);
    envPtr = envp.data();
  }

  // The controlling side of the child's terminal, when it has one.
  int terminalMaster = -1;
  std::string terminalName;
  if (!opts.hangUpWhenOutput.empty()) {
    terminalMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminalMaster < 0 || ::grantpt(terminalMaster) != 0 || ::unlockpt(terminalMaster) != 0) {
      result.failure = std::string("pseudo-terminal: ") + std::strerror(errno);
      if (terminalMaster >= 0) ::close(terminalMaster);
      return result;
    }
    terminalName = ::ptsname(terminalMaster);
  }

  const Clock::time_point started = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) {
    result.failure = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    execChild(program, argv.data(), envPtr, opts, in, out, err, terminalMaster >= 0 ? terminalName.c_str() : nullptr);
  }

  in.closeEnd(0);
  out.closeEnd(1);
  err.closeEnd(1);

  // Standard input: small inputs fit the pipe buffer; then it is closed so the
  // child sees the end of its input.
  writeInput(in.fd[1], opts.input);
  in.closeEnd(1);

  setNonBlocking(out.fd[0]);
  setNonBlocking(err.fd[0]);
  bool outOpen = true, errOpen = true, exited = false;
  int status = 0;
  while (!exited || outOpen || errOpen) {
    const Clock::time_point now = Clock::now();
    if (!exited && opts.signal != 0 && !result.signalSent) {
      bool due = opts.signalWhen               ? opts.signalWhen()
                 : opts.signalWhenOutput.empty() ? now - started >= opts.signalAfter
                                                 : result.out.find(opts.signalWhenOutput) != std::string::npos;
      if (!opts.signalWhenError.empty()) due = result.err.find(opts.signalWhenError) != std::string::npos;
      if (due) {
        ::kill(pid, opts.signal);
        result.signalSent = true;
      }
    } else if (!exited && opts.thenSignal != 0 && result.signalSent && !result.thenSignalSent &&
               (!opts.thenWhen || opts.thenWhen())) {
      ::kill(pid, opts.thenSignal);
      result.thenSignalSent = true;
    }
    if (!exited && terminalMaster >= 0 && result.out.find(opts.hangUpWhenOutput) != std::string::npos) {
      // The terminal goes away: the kernel hangs it up and signals its
      // session's leader.
      ::close(terminalMaster);
      terminalMaster = -1;
      result.hungUp = true;
    }
    if (now - started >= opts.timeout) {
      result.timedOut = true;
      if (!exited) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        exited = true;
      }
      break;
    }
    pollfd fds[2] = {{outOpen ? out.fd[0] : -1, POLLIN, 0}, {errOpen ? err.fd[0] : -1, POLLIN, 0}};
    int rc = ::poll(fds, 2, 20);
    if (rc < 0 && errno != EINTR) {
      result.failure = std::string("poll: ") + std::strerror(errno);
    }
    if (outOpen && fds[0].revents != 0) outOpen = drain(out.fd[0], result.out);
    if (errOpen && fds[1].revents != 0) errOpen = drain(err.fd[0], result.err);
    if (!exited) {
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        exited = true;
      } else if (done < 0 && errno != EINTR) {
        result.failure = std::string("waitpid: ") + std::strerror(errno);
        return result;
      }
    }
  }

  if (terminalMaster >= 0) ::close(terminalMaster);
  result.ran = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
    if (result.exitStatus == 127 && result.err.empty()) result.failure = "could not start " + program;
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
  return result;
}

std::vector<std::string> environWith(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& c : changes) replaced = replaced || nameOf(c) == nameOf(entry);
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), changes.begin(), changes.end());
  return env;
}

std::string builtProgram(const std::string& name) { return std::string(ENVOBENCH_BINARY_DIR) + "/" + name; }

}  // namespace testsupport
