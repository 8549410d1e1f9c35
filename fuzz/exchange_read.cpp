#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/re300/exchange.h"
#include "internal/re300/frame.h"
#include "internal/re300/message_codec.h"
#include "internal/re300/transport.h"
#include "proto/re300/re300.pb.h"

// Input layout:
//   byte 0      bit 0: each exchange's bytes are a list of envelopes that the
//               target frames itself (each a big-endian 16-bit length and
//               that many bytes), so checksums are right and the envelope
//               matching is reached; clear: the raw byte stream from the card.
//               bits 1-3: the size of each read (the exchange reads up to 512).
//   bytes 1-4   the first request's PID, big-endian (any 32-bit value).
//   byte 5      where the request counter starts: 0 at 0, otherwise that
//               many exchanges before the wrap of its 15 bits on the wire
//               (bit 7 clear) or of the whole 32-bit counter (bit 7 set).
//   then up to 8 exchanges on the same connection, each:
//     1 byte    bits 0-3: the read during which the exchange's deadline
//               passes (counted from 1 in this exchange; 0: never);
//               bit 4: the deadline has passed before the exchange starts;
//               bits 5-7: added to the previous request's PID.
//     2 bytes   big-endian length n of what the card sends after the request
//     n bytes   the stream or the envelopes.
namespace re300 {

// Starts the request counter next to its wraps, which a real link reaches
// only after 32768 or 2^32 exchanges.
struct ConnTestPeer {
  static void setCounter(Conn& c, std::uint32_t counter) { c.reqID_ = counter; }
};

}  // namespace re300

namespace fuzz {
namespace {

constexpr const char* name = "exchange_read";
constexpr std::int32_t address = 3;
constexpr std::size_t maxExchanges = 8;
constexpr std::size_t exchangeReadLen = 512;  // the exchange's read buffer

using Wrapper = com::protobuf::gen::Mc30UserProWrapper;
using StatusRequest = com::protobuf::gen::GetControlCardStatusRequest;
using StatusResponse = com::protobuf::gen::GetControlCardStatusResponse;
using Bytes = std::vector<std::uint8_t>;

std::int32_t responsePID(std::int32_t pid) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(pid) + 1U);
}

std::string_view textOf(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::size_t bigEndian16(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::size_t{b[at]} << 8) | b[at + 1];
}

Bytes framedEnvelopes(std::span<const std::uint8_t> rest) {
  Bytes stream;
  while (rest.size() >= 2) {
    const std::size_t len = std::min<std::size_t>(bigEndian16(rest, 0), rest.size() - 2);
    auto frame = re300::Encode(rest.subspan(2, len));
    if (frame) stream.insert(stream.end(), frame->begin(), frame->end());
    rest = rest.subspan(2 + len);
  }
  return stream;
}

// The card's side of the line: what it sends after each request is appended
// to what the exchange has not read yet, and reads hand it out in pieces of
// the chosen size. With nothing left a read ends the stream. A deadline
// may be set to pass during a given read.
class CardLine final : public re300::Transport {
 public:
  explicit CardLine(std::size_t readSize) : readSize_(std::min(readSize, exchangeReadLen)) {}

  // What the card sends after the next request.
  void answerNextWith(Bytes bytes) { next_ = std::move(bytes); }
  void cancelDuringRead(std::size_t read, std::function<void()> cancel) {
    cancelAt_ = read;
    cancel_ = std::move(cancel);
    reads_ = 0;
  }
  // The bytes not yet read, the card's answer included, as of the last write.
  const Bytes& unreadAtWrite() const { return unreadAtWrite_; }
  std::size_t readSize() const { return readSize_; }
  const std::vector<Bytes>& writes() const { return writes_; }

  re300::IOResult Read(std::span<std::uint8_t> p) override {
    ++reads_;
    if (reads_ == cancelAt_ && cancel_) cancel_();
    const std::size_t n = std::min({readSize_, p.size(), line_.size() - at_});
    if (n == 0) return {0, base::ErrEOF};
    std::memcpy(p.data(), line_.data() + at_, n);
    at_ += n;
    return {n, {}};
  }

  re300::IOResult Write(std::span<const std::uint8_t> p) override {
    writes_.emplace_back(p.begin(), p.end());
    line_.insert(line_.end(), next_.begin(), next_.end());
    next_.clear();
    unreadAtWrite_.assign(line_.begin() + static_cast<std::ptrdiff_t>(at_), line_.end());
    return {p.size(), {}};
  }

  base::Error Close() override { return {}; }

 private:
  std::size_t readSize_;
  Bytes line_;
  std::size_t at_ = 0;
  Bytes next_;
  Bytes unreadAtWrite_;
  std::vector<Bytes> writes_;
  std::size_t reads_ = 0;
  std::size_t cancelAt_ = 0;
  std::function<void()> cancel_;
};

// What an exchange must make of the bytes it can read after its request,
// worked out here frame by frame from the frame format alone: a frame is a
// start and version byte, a length of at most MaxPayloadLen, the payload and
// its checksum; a header with a bad length or checksum is skipped by its two
// bytes, a whole frame by its length, so a frame inside another frame's
// payload is never looked at. The first frame whose envelope carries the
// wanted PID and request identifier decides.
struct Expected {
  enum class Kind { none, response, badPayload } kind = Kind::none;
  std::string response;  // the response's encoding, for Kind::response
  std::size_t decidedAt = 0;  // bytes needed to decide
};

Expected expectedOutcome(std::span<const std::uint8_t> s, std::int32_t wantPID, std::int32_t wantReqID) {
  std::size_t pos = 0;
  while (true) {
    std::size_t i = pos;
    while (i + 1 < s.size() && !(s[i] == re300::Start && s[i + 1] == re300::Version)) ++i;
    if (i + re300::headerLen > s.size()) return {};  // no header, or not all of it yet
    const std::size_t len = bigEndian16(s, i + 2);
    if (len > re300::MaxPayloadLen) {
      pos = i + 2;
      continue;
    }
    const std::size_t end = i + len + re300::overhead;
    if (end > s.size()) return {};  // the rest of the frame never comes
    const auto payload = s.subspan(i + re300::headerLen, len);
    if (re300::checksum(payload) != bigEndian16(s, i + re300::headerLen + len)) {
      pos = i + 2;
      continue;
    }
    pos = end;
    Wrapper env;
    if (re300::unmarshal(textOf(payload), env)) continue;
    if (env.cmd() != wantPID || env.reqid() != wantReqID) continue;
    StatusResponse resp;
    if (re300::unmarshal(env.payload(), resp)) return {Expected::Kind::badPayload, "", end};
    return {Expected::Kind::response, resp.SerializeAsString(), end};
  }
}

struct Reader {
  std::span<const std::uint8_t> rest;
  bool take(std::size_t n, std::span<const std::uint8_t>& out) {
    if (rest.size() < n) return false;
    out = rest.subspan(0, n);
    rest = rest.subspan(n);
    return true;
  }
};

}  // namespace

int exchangeRead(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::uint8_t mode = data[0];
  std::int32_t pid = static_cast<std::int32_t>((std::uint32_t{data[1]} << 24) | (std::uint32_t{data[2]} << 16) |
                                               (std::uint32_t{data[3]} << 8) | data[4]);
  std::uint32_t counter = 0;
  if (data[5] != 0) {
    const std::uint32_t before = data[5] & 0x7F;
    counter = (data[5] & 0x80) ? 0U - before : 0x8000U - before;
  }
  static constexpr std::size_t readSizes[] = {4096, 1, 2, 3, 7, 64, 511, 513};
  auto line = std::make_shared<CardLine>(readSizes[(mode >> 1) & 7]);
  re300::Conn c(line, address, base::discardLogger());
  re300::ConnTestPeer::setCounter(c, counter);

  Reader in{std::span<const std::uint8_t>(data + 6, size - 6)};
  for (std::size_t k = 0; k < maxExchanges; ++k) {
    std::span<const std::uint8_t> head, body;
    if (!in.take(3, head)) break;
    const std::size_t n = std::min(bigEndian16(head, 1), in.rest.size());
    (void)in.take(n, body);
    const std::uint8_t control = head[0];
    if (k > 0) pid = static_cast<std::int32_t>(static_cast<std::uint32_t>(pid) + (control >> 5));
    line->answerNextWith((mode & 1) ? framedEnvelopes(body) : Bytes(body.begin(), body.end()));

    const std::size_t cancelRead = control & 0x0F;
    const bool expired = (control & 0x10) != 0;
    auto [deadlineCtx, cancelDeadline] =
        base::withDeadline(base::Context::background(),
                           expired ? base::Clock::now() - std::chrono::seconds(1)
                                   : base::Clock::now() + std::chrono::hours(1));
    auto [ctx, cancel] = base::withCancel(deadlineCtx);
    line->cancelDuringRead(cancelRead, cancel);

    ++counter;
    if (counter == 0) counter = 1;
    const auto wantReqID = static_cast<std::int32_t>(counter & 0x7FFF);

    StatusRequest req;
    StatusResponse resp;
    const base::Error err = c.roundTrip(ctx, pid, req, resp);
    cancel();
    cancelDeadline();

    // The request went out whole, as one frame with the expected envelope
    // and the next request identifier.
    check(line->writes().size() == k + 1, name, "not exactly one write per exchange");
    const Bytes& written = line->writes().back();
    const re300::DecodeResult sent = re300::Decode(written);
    check(!sent.err && sent.discard == written.size(), name, "the written request is not one frame");
    Wrapper env;
    check(!re300::unmarshal(textOf(sent.payload), env), name, "the written envelope does not parse");
    check(env.cmd() == pid && env.address() == address, name, "the written envelope has the wrong PID or address");
    check(env.reqid() == wantReqID, name, "the request identifier does not follow the counter");

    // What the exchange could read: everything not read before the request
    // (what an earlier exchange read and left is dropped with its buffer).
    const Bytes& unread = line->unreadAtWrite();
    const Expected want = expectedOutcome(unread, responsePID(pid), wantReqID);
    // The read in which the deciding bytes arrive, and the last read that
    // brings bytes at all.
    const std::size_t size = line->readSize();
    const std::size_t decidingRead = (want.decidedAt + size - 1) / size;
    const std::size_t lastRead = (unread.size() + size - 1) / size;
    const bool decided = want.kind != Expected::Kind::none;

    if (expired) {
      check(base::errorIs(err, base::ErrDeadlineExceeded), name, "a passed deadline did not end the exchange");
    } else if (cancelRead != 0 && cancelRead <= (decided ? decidingRead : lastRead)) {
      // The deadline passed before the deciding bytes were decoded.
      check(base::errorIs(err, base::ErrCanceled), name, "the exchange went on past its deadline");
    } else if (!decided) {
      check(base::errorIs(err, base::ErrEOF), name,
            "the exchange did not run to the end of the stream, or accepted what it should not");
    } else if (want.kind == Expected::Kind::badPayload) {
      check(err && err.text().starts_with("unmarshal PID "), name,
            "the first matching response's bad payload was not reported");
    } else {
      check(!err, name, "the first matching response on the line was not accepted");
      check(resp.SerializeAsString() == want.response, name, "accepted another response than the first match");
    }
  }
  return 0;
}

}  // namespace fuzz
