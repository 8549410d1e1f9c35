// The pseudo-terminal that stands in for the card's USB serial adapter. The
// simulator talks through the master side; clients open the slave side by
// its path, as they would open /dev/ttyUSB0.
//
// The simulator keeps a slave descriptor of its own open for the device's
// whole life, so the line keeps its raw settings and the master never sees
// a hang-up when a client closes. Clients open the device exclusively
// (TIOCEXCL): on a pseudo-terminal that flag outlives the client's close
// while another descriptor stays open, so the next open would be refused.
// The device is therefore watched for opens and closes, and when the last
// client closes, the exclusive flag is cleared and input the client never
// read is discarded, as happens when a real serial port is closed.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "internal/base/error.h"

namespace re300sim {

class PseudoTerminal {
 public:
  // Opens a new pseudo-terminal pair in raw mode (115200 8N1).
  static base::Result<std::unique_ptr<PseudoTerminal>> open();

  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The slave side's device path, for clients.
  const std::string& path() const { return path_; }
  // The master side, non-blocking; -1 once closed.
  int master() const { return master_; }
  // Readable when clients have opened or closed the device; -1 once closed.
  int notices() const { return watch_; }

  // Takes in the pending open and close notices; when the last client has
  // closed, clears the exclusive flag and drops unread input.
  void handleNotices();
  // Whether a client has the device open.
  bool inUse() const { return users_ > 0; }

  // Waits, at most for limit, until a client has read everything written to
  // the master, so a close that follows does not swallow a sent answer.
  void waitUntilRead(std::chrono::milliseconds limit) const;

  // Stops or restarts taking bytes from clients: while stopped, the line
  // takes nothing and a client's write waits for room.
  void stopInput(bool stopped);

  // Closes everything: the device disappears and clients see a hang-up.
  void close();

 private:
  PseudoTerminal() = default;

  std::string path_;
  int master_ = -1;
  int slave_ = -1;
  int watch_ = -1;
  int users_ = 0;
};

}  // namespace re300sim
