// Test support: runs a program as a child process and captures what it wrote
// to standard output and standard error and how it ended. Optionally sends a
// signal after a delay or once standard output shows a given text (so a test
// can interrupt a command at a known point without guessing at timing), and
// kills the child when it outlives a time limit.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ProcessOptions {
  // The arguments after the program name.
  std::vector<std::string> args;
  // The child's whole environment as NAME=value texts; absent inherits ours.
  std::optional<std::vector<std::string>> env;
  // The child's working directory; empty keeps ours.
  std::string dir;
  // Bytes written to the child's standard input, which is then closed.
  std::string input;

  // A signal (SIGINT, SIGTERM, ...) to send once, 0 for none. It is sent when
  // signalWhen is set and returns true (asked every few milliseconds while the
  // child runs; for conditions outside the child's output, such as a file it
  // affects), else when signalWhenOutput is non-empty and has appeared on
  // standard output, or else signalAfter after the start.
  int signal = 0;
  std::chrono::milliseconds signalAfter{0};
  std::string signalWhenOutput;
  std::function<bool()> signalWhen;
  // The same on standard error: the signal is sent once it shows this text.
  std::string signalWhenError;
  // A second signal, sent once the first was and thenWhen returns true
  // (SIGCONT after SIGTSTP).
  int thenSignal = 0;
  std::function<bool()> thenWhen;

  // Runs the child as the leader of a session of its own whose controlling
  // terminal is a pseudo-terminal (on its standard input), as a login shell's
  // command runs, and hangs that terminal up (closes its controlling side, as
  // a dropped SSH session does) once standard output shows this text.
  std::string hangUpWhenOutput;

  // Resource limits set in the child before it runs the program (resource,
  // soft and hard value), then the user and group it runs as (-1: ours). The
  // child gives up root only after the limits are set, so a limit that root
  // ignores (RLIMIT_NPROC) applies to the program.
  std::vector<std::pair<int, unsigned long>> limits;
  int uid = -1;
  int gid = -1;

  // The child is killed (SIGKILL) when it runs longer; generous by default
  // because the machine may be slow and shared.
  std::chrono::milliseconds timeout{60000};
};

struct ProcessResult {
  std::string out;  // standard output
  std::string err;  // standard error
  // The exit status when the child exited, -1 otherwise.
  int exitStatus = -1;
  // The signal that ended the child, 0 when it exited.
  int termSignal = 0;
  bool signalSent = false;
  bool thenSignalSent = false;
  bool hungUp = false;
  // How long the child ran.
  std::chrono::milliseconds ran{0};
  bool timedOut = false;
  // Why the child could not be started or waited for; empty on success.
  std::string failure;
};

// Runs program (a path) with opts and waits for it to end.
ProcessResult runProcess(const std::string& program, const ProcessOptions& opts = {});

// Our environment with the given NAME=value texts added or replaced.
std::vector<std::string> environWith(const std::vector<std::string>& changes);

// The path of a built program: ENVOBENCH_BINARY_DIR/name.
std::string builtProgram(const std::string& name);

}  // namespace testsupport
