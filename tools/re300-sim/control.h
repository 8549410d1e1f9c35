// The simulator's control FIFO (-control PATH): a test or a person writes a
// line such as "door=1" to it while the card runs, and the card's input reads
// that value from then on, so an input can change on cue ("Open the door")
// without a period or a restart. One command a line, NAME=VALUE, NAME one of
// door, glass, rain, extern, luminance (see Card::setInput), VALUE a number;
// a bad line is reported on standard error and changes nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "tools/re300-sim/card.h"

namespace re300sim {

// Applies one control line to card: "set door=1: unknown input" and the like
// when it is not a command.
base::Error applyControl(Card& card, std::string_view line);

class ControlFifo {
 public:
  // Makes a FIFO at path (replacing an earlier FIFO there, nothing else) and
  // opens it for reading without ever seeing end of file.
  static base::Result<std::unique_ptr<ControlFifo>> open(const std::string& path);
  // Closes and removes the FIFO.
  ~ControlFifo();
  ControlFifo(const ControlFifo&) = delete;
  ControlFifo& operator=(const ControlFifo&) = delete;

  int fd() const { return fd_; }
  // The whole lines written since the last call (without their newlines).
  std::vector<std::string> readLines();

 private:
  ControlFifo(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_;
  std::string partial_;
};

}  // namespace re300sim
