#include "internal/handback/process_mark.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "internal/base/timestamp.h"

namespace handback {

namespace {

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::string bootId(const std::string& procRoot) { return firstLine(procRoot + "/sys/kernel/random/boot_id"); }

unsigned long long processStartTicks(long long pid, const std::string& procRoot) {
  if (pid <= 0) return 0;
  // The main thread's stat: its start time is the process's, and a user-mode
  // emulator (qemu-user, which runs the arm64 build's tests) answers a
  // process's own /proc/PID/stat itself, with the time the emulator started
  // rather than the kernel's, so the process would not know its own mark.
  const std::string id = std::to_string(pid);
  const std::string stat = firstLine(procRoot + "/" + id + "/task/" + id + "/stat");
  // The command's name (field 2) is in parentheses and may hold blanks;
  // the fields after its closing parenthesis are plain numbers.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  // Field 3 (state) comes first; the start time is field 22. A process
  // that has ended but was not reaped yet (a zombie, state Z or X) no
  // longer runs.
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return 0;
    if (i == 3 && (field == "Z" || field == "X")) return 0;
  }
  try {
    return std::stoull(field);
  } catch (...) {
    return 0;
  }
}

ProcessMark selfMark() {
  ProcessMark m;
  m.pid = ::getpid();
  m.startTicks = processStartTicks(m.pid);
  m.bootId = bootId();
  // Started when this envobench process began: close enough for people, and
  // the ticks are what tells processes apart.
  m.startedAt = base::formatLocalTimestamp(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  return m;
}

bool isRunning(const ProcessMark& mark, const std::string& procRoot) {
  if (mark.bootId.empty() || mark.bootId != bootId(procRoot)) return false;
  const unsigned long long ticks = processStartTicks(mark.pid, procRoot);
  return ticks != 0 && ticks == mark.startTicks;
}

}  // namespace handback
