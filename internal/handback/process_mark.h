// Which process wrote a record, and whether that process is still running:
// the PID alone is not enough (PIDs are reused, and a reboot starts them
// again), so the mark also holds the process's start in clock ticks after
// boot and the boot's id.
#pragma once

#include <string>

#include "internal/handback/record.h"

namespace handback {

// This process's mark (its start time also as an RFC 3339 timestamp).
ProcessMark selfMark();

// Whether the process of mark runs now: same boot, and PID's start time the
// mark's. procRoot is where procfs is mounted.
bool isRunning(const ProcessMark& mark, const std::string& procRoot = "/proc");

// The current boot's id (/proc/sys/kernel/random/boot_id); empty when it
// cannot be read.
std::string bootId(const std::string& procRoot = "/proc");

// The start of process pid in clock ticks after boot; 0 when there is no
// such process, or it has ended and waits to be reaped.
unsigned long long processStartTicks(long long pid, const std::string& procRoot = "/proc");

}  // namespace handback
