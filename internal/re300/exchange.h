// The request exchange: one request message in, one response message out,
// over a byte-stream Transport. The request travels in the envelope
// Mc30UserProWrapper inside one frame; frames are then read until the
// envelope with the request's PID plus one and the same request identifier
// arrives, or the caller's context ends. Noise, bad frames, undecodable
// envelopes and frames of other exchanges are skipped (and logged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/re300/transport.h"

namespace re300 {

class Conn {
 public:
  Conn(std::shared_ptr<Transport> t, std::int32_t addr, base::Logger log);

  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sends req with command identifier pid and fills resp with the matching
  // response (PID pid + 1, same request identifier). Exchanges from several
  // threads run strictly one at a time; each waits for the whole of the one
  // running. The context's end is checked between reads only, so the
  // transport's reads must return within a bounded time.
  base::Error roundTrip(const base::Context& ctx, std::int32_t pid,
                        const google::protobuf::MessageLite& req,
                        google::protobuf::MessageLite& resp);

 private:
  // The payload of the next valid frame; called with mu_ held.
  base::Result<std::vector<std::uint8_t>> readFrame(const base::Context& ctx);
  // Tells the transport's tap, if it has one, that the answer never came.
  void tellAnswerMissed(const base::Context& ctx, const base::Error& err);
  // Drops n consumed bytes from the front of the receive buffer.
  void consume(std::size_t n);
  // Appends freshly read bytes, first compacting the consumed front away when
  // that costs no more than the bytes already consumed.
  void append(const std::uint8_t* p, std::size_t n);

  std::mutex mu_;
  std::shared_ptr<Transport> t_;
  // Received bytes not yet consumed are buf_[bufStart_, buf_.size()).
  // Consuming advances bufStart_; the storage is compacted and reused, never
  // shrunk.
  std::vector<std::uint8_t> buf_;
  std::size_t bufStart_ = 0;
  std::uint32_t reqID_ = 0;  // request counter; the low 15 bits go on the wire
  std::int32_t addr_;
  base::Logger log_;

  // Lets tests start the request counter next to its wrap, which a real link
  // reaches only after 2^32 exchanges.
  friend struct ConnTestPeer;
};

}  // namespace re300
