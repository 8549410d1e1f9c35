// A scripted, in-memory Transport for tests. Reads are served from a queue of
// steps (bytes, one-byte trickles, empty reads, errors, end of stream, each
// with an optional delay); when the queue is empty a read waits briefly and
// returns 0 bytes and no error, like a serial read timeout. Writes are
// recorded whole; a write can be made short or failing, and a responder can
// queue reads in answer to each write. Safe for use from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/re300/transport.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// One scripted answer to Read.
struct ReadStep {
  Bytes bytes;                 // delivered from the front; a longer run than
                               // the reader's buffer stays queued for the next read
  base::Error err;             // returned with the last bytes of this step
  base::Duration delay{0};     // slept before the read returns
};

class ScriptedTransport final : public re300::Transport {
 public:
  // What the transport does on each write, called with the written bytes,
  // outside the transport's lock; it may queue reads.
  using Responder = std::function<void(ScriptedTransport&, std::span<const std::uint8_t>)>;

  ScriptedTransport() = default;

  // --- read script ---
  void queueStep(ReadStep step);
  void queueRead(Bytes bytes, base::Duration delay = base::Duration(0));
  // Each byte of bytes as a read of its own.
  void queueOneByOne(const Bytes& bytes);
  void queueEmptyRead(base::Duration delay = base::Duration(0));
  void queueError(base::Error err);
  void queueEOF();
  // Once the script is used up: false (default) idles with 0-byte reads after
  // idleWait; true answers every further read with EOF.
  void setEOFWhenDrained(bool eof);
  void setIdleWait(base::Duration d);

  // --- write behaviour ---
  // The next write accepts only n bytes and reports no error.
  void shortenNextWrite(std::size_t n);
  // The next write fails with err after accepting nothing.
  void failNextWrite(base::Error err);
  void setResponder(Responder r);
  // The listener the exchange tells about missed answers (the transport
  // itself shows it no bytes).
  void setTap(std::shared_ptr<re300::WireTap> tap) { tap_ = std::move(tap); }

  // --- observation ---
  std::vector<Bytes> writes() const;
  // "W" for each write, "R" for each read that returned bytes, in order.
  std::string events() const;
  std::size_t readCalls() const;
  bool closed() const;

  // Transport
  re300::IOResult Read(std::span<std::uint8_t> p) override;
  re300::IOResult Write(std::span<const std::uint8_t> p) override;
  base::Error Close() override;
  re300::WireTap* tap() override { return tap_.get(); }

 private:
  std::shared_ptr<re300::WireTap> tap_;
  mutable std::mutex mu_;
  std::deque<ReadStep> script_;
  bool eofWhenDrained_ = false;
  base::Duration idleWait_ = std::chrono::milliseconds(1);
  bool shortNext_ = false;
  std::size_t shortLen_ = 0;
  base::Error writeErr_;
  Responder responder_;
  std::vector<Bytes> writes_;
  std::string events_;
  std::size_t readCalls_ = 0;
  bool closed_ = false;
};

}  // namespace testsupport
