#include "internal/re300/frame_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "internal/base/timestamp.h"
#include "internal/re300/frame.h"
#include "internal/re300/message_codec.h"
#include "proto/re300/re300.pb.h"

namespace re300 {

namespace {

std::string hexOf(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  static constexpr char digits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

std::string hexOf(std::string_view bytes) {
  return hexOf(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string jsonText(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += fmt::format("\\u{:04x}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string frameMembers(std::span<const std::uint8_t> frame, const PayloadDescriber& describe) {
  std::string out = "\"hex\":" + jsonText(hexOf(frame));
  const DecodeResult d = Decode(frame);
  if (d.err) return out + ",\"error\":" + jsonText(d.err.text());
  com::protobuf::gen::Mc30UserProWrapper env;
  const std::string_view payload(reinterpret_cast<const char*>(d.payload.data()), d.payload.size());
  if (base::Error err = unmarshal(payload, env)) {
    return out + ",\"error\":" + jsonText("envelope: " + err.text());
  }
  out += fmt::format(",\"cmd\":{},\"reqid\":{},\"address\":{},\"payload_hex\":{}", env.cmd(), env.reqid(),
                     env.address(), jsonText(hexOf(env.payload())));
  if (describe) {
    if (const std::string more = describe(env.cmd(), env.payload()); !more.empty()) out += "," + more;
  }
  return out;
}

base::Result<std::shared_ptr<FrameTrace>> FrameTrace::open(const std::string& path, PayloadDescriber describe) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(base::newError(fmt::format("open trace {}: {}", path, std::strerror(errno))));
  return std::shared_ptr<FrameTrace>(new FrameTrace(fd, path, std::move(describe)));
}

FrameTrace::~FrameTrace() {
  if (!received_.empty()) record("received", "\"hex\":" + jsonText(hexOf(received_)) + ",\"error\":\"incomplete frame\"");
  ::close(fd_);
}

void FrameTrace::written(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mu_);
  record("sent", frameMembers(bytes, describe_));
}

void FrameTrace::read(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mu_);
  received_.insert(received_.end(), bytes.begin(), bytes.end());
  while (!received_.empty()) {
    const DecodeResult d = Decode(received_);
    if (base::errorIs(d.err, ErrShortBuffer) || (base::errorIs(d.err, ErrNoFrame) && d.discard == 0)) {
      // Wait for the rest; bytes before the header are recorded once they
      // are known to be noise.
      if (d.discard > 0) {
        record("received", "\"hex\":" + jsonText(hexOf(std::span(received_).first(d.discard))) +
                               ",\"error\":\"not a frame\"");
        received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(d.discard));
      }
      return;
    }
    if (d.err) {
      // Noise, or a header whose frame is refused.
      const std::size_t n = std::max<std::size_t>(d.discard, 1);
      const std::string why = base::errorIs(d.err, ErrNoFrame) ? "not a frame" : d.err.text();
      record("received", "\"hex\":" + jsonText(hexOf(std::span(received_).first(n))) + ",\"error\":" + jsonText(why));
      received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
      continue;
    }
    // The frame is the last payload.size() + overhead bytes of what Decode consumed.
    const std::size_t end = d.discard;
    const std::size_t start = end - d.payload.size() - overhead;
    if (start > 0) {
      record("received", "\"hex\":" + jsonText(hexOf(std::span(received_).first(start))) + ",\"error\":\"not a frame\"");
    }
    record("received", frameMembers(std::span(received_).subspan(start, end - start), describe_));
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

base::Error FrameTrace::error() {
  std::lock_guard lock(mu_);
  if (failure_ == 0) return base::Error();
  return base::newError(fmt::format("write trace {}: {}", path_, std::strerror(failure_)));
}

void FrameTrace::record(std::string_view direction, const std::string& members) {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const std::string line = fmt::format("{{\"time\":{},\"dir\":\"{}\",{}}}\n",
                                       jsonText(base::formatTimestamp(now, 0)), direction, members);
  // One write per line: lines of processes sharing the file do not interleave.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A trace that cannot be written must not stop the exchange; the
      // first cause is kept for the program to report.
      if (failure_ == 0) failure_ = n < 0 ? errno : EIO;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace re300
