// A trace of the serial line, one JSON line per record appended to a file.
// Each record has its time (UTC, to the nanosecond). A frame's record says
// which way it went ("dir": "sent" or "received"), the frame in hex, and what
// its envelope says (command and request identifiers, address, payload in
// hex); a program that carries the schema's reflection adds the message's
// name and fields through a describer. Bytes that are no frame, and frames
// that fail to decode (a checksum, a length), are recorded as received with
// the error. An answer to an earlier request than the one last sent is
// marked stale. The other records have an "event":
//
//   "run"          one per opening of the trace: program, version, command
//                  line, and the link's port, baud, address and time-out
//   "open"         the port that was opened
//   "open_failed"  the port that could not be found or opened, and why
//   "dropped"      a read or write failed and the port was closed
//   "timeout"      the answer did not come by the deadline; the bytes seen
//                  since the request (an incomplete frame is recorded first)
//   "no_answer"    the wait for the answer ended otherwise (a read failed)
//   "outcome"      the run's last record: the command, "success" or
//                  "failure" with its error text, the exit status and how
//                  long the command ran
//
// Installed as the serial transport's wire tap; a transport without one pays
// nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/re300/wire_tap.h"

namespace re300 {

struct DecodeResult;

// Sets the members that describe payload under command identifier cmd on
// the frame's record (e.g. "message" and "fields"), or none.
using PayloadDescriber = std::function<void(std::int32_t cmd, std::string_view payload, base::Json& record)>;

// What one frame's bytes say, as the trace records it: the JSON members
// after time and direction, "hex" first.
base::Json frameMembers(std::span<const std::uint8_t> frame, const PayloadDescriber& describe);

// The link as the run record states it.
struct TraceLink {
  std::string port;  // the device path or "auto"
  std::string usb;   // the USB selectors ("VID:PID[:SERIAL]"), empty when none
  std::int64_t baud = 0;
  std::int32_t address = 0;
  base::Duration timeout{};
};

class FrameTrace final : public WireTap {
 public:
  // Appends to the file at path, created when missing, starting with the run
  // record.
  static base::Result<std::shared_ptr<FrameTrace>> open(const std::string& path, const TraceLink& link,
                                                        PayloadDescriber describe = {});
  ~FrameTrace() override;
  FrameTrace(const FrameTrace&) = delete;
  FrameTrace& operator=(const FrameTrace&) = delete;

  // Each write holds one frame: recorded as it is.
  void written(std::span<const std::uint8_t> bytes) override;
  // Reads are cut into frames as they complete.
  void read(std::span<const std::uint8_t> bytes) override;
  void opened(std::string_view port) override;
  void openFailed(std::string_view port, const base::Error& err) override;
  void dropped(std::string_view operation, const base::Error& err) override;
  void answerMissed(const base::Error& err, std::optional<std::chrono::system_clock::time_point> deadline) override;

  // Records how the command ended, as the run's last record: its name, its
  // error text (empty: success), the program's exit status and how long it
  // ran.
  void finished(std::string_view command, std::string_view error, int exitStatus, base::Duration took);

  // The first failure to write a record (a full disk, a file gone bad); none
  // while every record arrived. A failed record does not stop the exchange.
  base::Error writeError() const;

 private:
  // A request frame sent, to tell its answer from a stale one.
  struct Request {
    std::int32_t cmd = 0;
    std::int32_t reqid = 0;
    std::string time;
  };

  FrameTrace(int fd, PayloadDescriber describe) : fd_(fd), describe_(std::move(describe)) {}
  void recordFrame(std::string_view direction, std::span<const std::uint8_t> frame);
  void recordPending(std::string_view why);
  void recordRefused(const DecodeResult& d);
  void markIfStale(std::int32_t cmd, std::int32_t reqid, base::Json& record);
  void record(base::Json members, std::string time = {});

  mutable std::mutex mu_;
  int fd_;
  PayloadDescriber describe_;
  std::vector<std::uint8_t> received_;  // read bytes not yet part of a recorded frame
  std::size_t seenSinceSent_ = 0;       // bytes read since the last request was written
  std::optional<Request> current_;      // the request last written, until answered
  std::deque<Request> unanswered_;      // earlier requests that got no answer, the latest last
  base::Error writeError_;
};

}  // namespace re300
