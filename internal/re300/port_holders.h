// Who else has the card's serial device open: the processes with a
// descriptor on the same character device (its major and minor number), found
// through /proc/PID/fd, each with its program name (/proc/PID/comm) and its
// systemd unit (from /proc/PID/cgroup) where it runs in one. On a totem the
// usual holder is the monitoring agent; a technician must be told which
// process to stop, not only that the port is busy.
//
// The process that holds the master side of a pseudo-terminal is the line's
// other end (a simulated card), not a competing reader, and is not named;
// neither is the asking process. Processes whose descriptors cannot be read
// (another user's, without privilege) are not seen.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace re300 {

struct PortHolder {
  int pid = 0;
  std::string program;  // /proc/PID/comm, without its line feed
  std::string unit;     // the systemd unit, empty when there is none

  friend bool operator==(const PortHolder&, const PortHolder&) = default;
};

// Where the process tree is read and which process asks (left out).
struct ProcTree {
  std::string root = "/proc";
  int self = 0;  // 0: this process
};

// The processes other than the asking one with a descriptor on the device
// at path (symbolic links followed), in increasing PID order; none when path
// is no character device.
std::vector<PortHolder> portHolders(const std::string& path, const ProcTree& proc = {});

// The systemd unit a /proc/PID/cgroup text places the process in: the
// deepest ".service" of its path, else the deepest ".scope"; empty for none.
std::string unitOfCgroup(const std::string& cgroup);

// "PID 812 (agentd, unit agentd.service)", "PID 90 (cat)".
std::string describeHolder(const PortHolder& h);

// "held by PID 812 (agentd, unit agentd.service): stop it first", several
// joined by ", " and " and " with "stop them first"; empty for none.
std::string heldBy(const std::vector<PortHolder>& holders);

// "PORT is also open in PID 90 (cat), which may take the card's answers:
// stop it first" (several as heldBy joins them); empty for none. For a read
// that the card did not answer in time.
std::string alsoOpenIn(const std::string& port, const std::vector<PortHolder>& holders);

using HoldersFunc = std::function<std::vector<PortHolder>(const std::string& path)>;

}  // namespace re300
