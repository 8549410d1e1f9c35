#include "internal/re300/exchange.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "internal/re300/frame.h"
#include "internal/re300/message_codec.h"
#include "proto/re300/re300.pb.h"

namespace re300 {

namespace {

using Wrapper = com::protobuf::gen::Mc30UserProWrapper;

constexpr std::size_t scratchLen = 512;
constexpr std::uint32_t reqIDMask = 0x7FFF;

// A view, not a copy: the string must outlive the span.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The response identifier of a request: pid + 1, wrapping like the card's
// 32-bit arithmetic rather than overflowing.
std::int32_t responsePID(std::int32_t pid) {
  // For 2147483647 the unsigned sum is 0x80000000, which converts back to -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(pid) + 1U);
}

}  // namespace

Conn::Conn(std::shared_ptr<Transport> transport, std::int32_t address, base::Logger logger)
    : t_(std::move(transport)), addr_(address), log_(std::move(logger)) {}

base::Error Conn::roundTrip(const base::Context& ctx, std::int32_t pid,
                            const google::protobuf::MessageLite& req,
                            google::protobuf::MessageLite& resp) {
  std::lock_guard lock(mu_);

  // Serialized before the counter moves, so a request that cannot be encoded uses up no
  // identifier.
  auto reqBytes = marshal(req);
  if (!reqBytes) return base::wrap(reqBytes.error(), fmt::format("marshal request for PID {}", pid));

  ++reqID_;
  // The counter skips 0 after its 32-bit wrap, yet the identifier sent can still be 0: a counter
  // of 0x8000 has its low 15 bits clear.
  if (reqID_ == 0) reqID_ = 1;
  const auto wantReqID = static_cast<std::int32_t>(reqID_ & reqIDMask);

  Wrapper env;
  env.set_cmd(pid);
  env.set_reqid(wantReqID);
  env.set_payload(std::move(*reqBytes));
  env.set_has_response(true);
  env.set_address(addr_);
  auto envBytes = marshal(env);
  if (!envBytes) return base::wrap(envBytes.error(), fmt::format("marshal wrapper for PID {}", pid));

  auto frame = Encode(bytesOf(*envBytes));
  if (!frame) return base::wrap(frame.error(), fmt::format("frame PID {}", pid));

  // Whatever an earlier exchange left behind goes before the write, so half a frame cannot join up
  // with the new answer.
  buf_.clear();
  bufStart_ = 0;

  const IOResult w = t_->Write(*frame);
  if (w.err) return base::wrap(w.err, fmt::format("write PID {}", pid));
  if (w.n != frame->size()) {
    return base::wrap(ErrShortWrite,
                      fmt::format("write PID {}: wrote {} of {} bytes", pid, w.n, frame->size()));
  }

  const std::int32_t wantPID = responsePID(pid);
  // Skipped frames do not extend the wait: readFrame checks the same context each time round.
  while (true) {
    auto payload = readFrame(ctx);
    if (!payload) {
      tellAnswerMissed(ctx, payload.error());
      return base::wrap(payload.error(), fmt::format("awaiting PID {}", wantPID));
    }

    const std::string_view bytes(reinterpret_cast<const char*>(payload->data()), payload->size());
    if (base::Error err = unmarshal(bytes, env)) {
      log_.warn("re300: undecodable wrapper, ignoring",
               {{"err", err}, {"bytes", static_cast<std::uint64_t>(payload->size())}});
      continue;
    }
    // Both parts are needed. An echo of the request has the right identifier but the wrong PID; a
    // late answer to an earlier request of the same kind has the right PID but an old identifier.
    if (env.reqid() != wantReqID || env.cmd() != wantPID) {
      log_.debug("re300: ignoring unrelated frame", {{"got_pid", env.cmd()},
                                                    {"want_pid", wantPID},
                                                    {"got_reqid", env.reqid()},
                                                    {"want_reqid", wantReqID}});
      continue;
    }
    // This frame is the answer, so a payload that does not parse ends the exchange instead of
    // being skipped.
    if (base::Error err = unmarshal(env.payload(), resp)) {
      return base::wrap(err, fmt::format("unmarshal PID {} payload", wantPID));
    }
    return base::Error();
  }
}

void Conn::tellAnswerMissed(const base::Context& ctx, const base::Error& err) {
  WireTap* tap = t_->tap();
  if (tap == nullptr) return;
  std::optional<std::chrono::system_clock::time_point> deadline;
  if (auto at = ctx.deadline()) {
    // The context counts on the steady clock; the tap is told wall time.
    deadline = std::chrono::system_clock::now() +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(*at - base::Clock::now());
  }
  tap->answerMissed(err, deadline);
}

base::Result<std::vector<std::uint8_t>> Conn::readFrame(const base::Context& ctx) {
  std::array<std::uint8_t, scratchLen> scratch;
  while (true) {
    // The context is checked before newly read bytes are decoded, so a
    // response that arrives after the deadline is not taken.
    if (base::Error err = ctx.err()) return std::unexpected(err);

    while (true) {
      DecodeResult d = Decode(std::span<const std::uint8_t>(buf_).subspan(bufStart_));
      consume(d.discard);
      if (!d.err) return std::move(d.payload);
      if (base::errorIs(d.err, ErrShortBuffer) || base::errorIs(d.err, ErrNoFrame)) break;
      log_.warn("re300: discarding bad frame", {{"err", d.err}});
    }

    IOResult r = t_->Read(scratch);
    const std::size_t n = std::min(r.n, scratch.size());
    if (n > 0) {
      append(scratch.data(), n);
      continue;
    }
    if (r.err) {
      // End of file reads as itself, keeping the transport's mark of a lost
      // link, which decides whether the card may have heard the request.
      if (base::errorIs(r.err, base::ErrEOF)) {
        return std::unexpected(base::errorIs(r.err, ErrLinkLost) ? linkLost(base::ErrEOF) : base::ErrEOF);
      }
      return std::unexpected(base::wrap(r.err, "read"));
    }
  }
}

void Conn::consume(std::size_t n) {
  bufStart_ += std::min(n, buf_.size() - bufStart_);
  if (bufStart_ == buf_.size()) {
    buf_.clear();
    bufStart_ = 0;
  }
}

void Conn::append(const std::uint8_t* p, std::size_t n) {
  // Moving the unconsumed tail to the front costs its length; doing so only
  // once at least as many bytes were consumed keeps the total work linear in
  // the bytes received.
  if (bufStart_ > 0 && bufStart_ >= buf_.size() - bufStart_) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(bufStart_));
    bufStart_ = 0;
  }
  buf_.insert(buf_.end(), p, p + n);
}

}  // namespace re300
