// A trace of the frames on the serial line, one JSON line per frame appended
// to a file: when (UTC, to the nanosecond), which way ("sent" or
// "received"), the frame in hex, and what its envelope says (command and
// request identifiers, address, payload in hex). A program that carries the
// schema's reflection adds the message's name and fields through a
// describer. Bytes that are no frame, and frames that fail to decode, are
// recorded with the error. Installed as the serial transport's wire tap; a
// transport without one pays nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/re300/wire_tap.h"

namespace re300 {

// The JSON members (without braces, e.g. "\"message\":\"X\",\"fields\":{}")
// that describe payload under command identifier cmd, or "" for none.
using PayloadDescriber = std::function<std::string(std::int32_t cmd, std::string_view payload)>;

// What one frame's bytes say, as the trace records it: the JSON members
// after time and direction, "hex" first.
std::string frameMembers(std::span<const std::uint8_t> frame, const PayloadDescriber& describe);

// s as a JSON string literal (quotes, backslash escapes for the quote, the
// backslash and controls).
std::string jsonText(std::string_view s);

class FrameTrace final : public WireTap {
 public:
  // Appends to the file at path, created when missing.
  static base::Result<std::shared_ptr<FrameTrace>> open(const std::string& path, PayloadDescriber describe = {});
  ~FrameTrace() override;
  FrameTrace(const FrameTrace&) = delete;
  FrameTrace& operator=(const FrameTrace&) = delete;

  // Each write holds one frame: recorded as it is.
  void written(std::span<const std::uint8_t> bytes) override;
  // Reads are cut into frames as they complete.
  void read(std::span<const std::uint8_t> bytes) override;

  // The first line that could not be written, as "write trace PATH:
  // REASON"; none while every line went through. A failed line never stops
  // the exchange: the program reports it as a warning.
  base::Error error();

 private:
  FrameTrace(int fd, std::string path, PayloadDescriber describe)
      : fd_(fd), path_(std::move(path)), describe_(std::move(describe)) {}
  void record(std::string_view direction, const std::string& members);

  std::mutex mu_;
  int fd_;
  std::string path_;
  int failure_ = 0;  // errno of the first line that could not be written
  PayloadDescriber describe_;
  std::vector<std::uint8_t> received_;  // read bytes not yet part of a recorded frame
};

}  // namespace re300
