#include "internal/re300/frame_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "internal/base/context.h"
#include "internal/base/timestamp.h"
#include "internal/re300/frame.h"
#include "internal/re300/message_codec.h"
#include "proto/re300/re300.pb.h"

#ifndef ENVOBENCH_VERSION
#define ENVOBENCH_VERSION "unknown"
#endif

namespace re300 {

namespace {

using base::Json;
using Wrapper = com::protobuf::gen::Mc30UserProWrapper;

// Earlier unanswered requests kept to recognise their late answers.
constexpr std::size_t maxUnanswered = 64;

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

std::string timeText(std::chrono::system_clock::time_point t) {
  return base::formatTimestamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(t), 0);
}

// The envelope of a whole frame, or why there is none.
base::Result<Wrapper> envelopeOf(std::span<const std::uint8_t> frame) {
  const DecodeResult d = Decode(frame);
  if (d.err) return std::unexpected(d.err);
  Wrapper env;
  const std::string_view payload(reinterpret_cast<const char*>(d.payload.data()), d.payload.size());
  if (base::Error err = unmarshal(payload, env)) return std::unexpected(base::wrap(err, "envelope"));
  return env;
}

// Bytes that are no frame (or no whole one), with why.
Json noise(std::span<const std::uint8_t> bytes, std::string_view why) {
  return Json::object().set("dir", Json::text("received")).set("hex", Json::text(hexOf(bytes))).set("error",
                                                                                                   Json::text(why));
}

// The program's command line, as the kernel keeps it.
std::vector<std::string> commandLine() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(f, arg, '\0');) args.push_back(arg);
  return args;
}

Json runRecord(const TraceLink& link) {
  const std::vector<std::string> args = commandLine();
  Json line = Json::array();
  for (const std::string& a : args) line.push(Json::text(a));
  std::string program = args.empty() ? std::string() : args.front();
  if (auto slash = program.rfind('/'); slash != std::string::npos) program.erase(0, slash + 1);
  Json run = Json::object();
  run.set("event", Json::text("run"))
      .set("program", Json::text(program))
      .set("version", Json::text(ENVOBENCH_VERSION))
      .set("command_line", std::move(line))
      .set("port", Json::text(link.port));
  if (!link.usb.empty()) run.set("usb", Json::text(link.usb));
  return run.set("baud", Json::integer(link.baud))
      .set("address", Json::integer(link.address))
      .set("timeout", Json::text(base::formatDuration(link.timeout)));
}

}  // namespace

Json frameMembers(std::span<const std::uint8_t> frame, const PayloadDescriber& describe) {
  Json out = Json::object();
  out.set("hex", Json::text(hexOf(frame)));
  auto env = envelopeOf(frame);
  if (!env) return out.set("error", Json::text(env.error().text()));
  out.set("cmd", Json::integer(env->cmd()))
      .set("reqid", Json::integer(env->reqid()))
      .set("address", Json::integer(env->address()))
      .set("payload_hex", Json::text(hexOf(env->payload())));
  if (describe) describe(env->cmd(), env->payload(), out);
  return out;
}

base::Result<std::shared_ptr<FrameTrace>> FrameTrace::open(const std::string& path, const TraceLink& link,
                                                           PayloadDescriber describe) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(base::newError(fmt::format("open trace {}: {}", path, std::strerror(errno))));
  std::shared_ptr<FrameTrace> trace(new FrameTrace(fd, std::move(describe)));
  trace->record(runRecord(link));
  return trace;
}

FrameTrace::~FrameTrace() {
  recordPending("incomplete frame");
  ::close(fd_);
}

base::Error FrameTrace::writeError() const {
  std::lock_guard lock(mu_);
  return writeError_;
}

void FrameTrace::written(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mu_);
  // Bytes of the last answer still pending will not complete now.
  recordPending("incomplete frame");
  if (current_) {
    unanswered_.push_back(*current_);
    if (unanswered_.size() > maxUnanswered) unanswered_.pop_front();
    current_.reset();
  }
  seenSinceSent_ = 0;
  const std::string now = timeText(std::chrono::system_clock::now());
  if (auto env = envelopeOf(bytes)) current_ = Request{env->cmd(), env->reqid(), now};
  Json members = Json::object();
  members.set("dir", Json::text("sent")).merge(frameMembers(bytes, describe_));
  record(std::move(members), now);
}

void FrameTrace::read(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mu_);
  seenSinceSent_ += bytes.size();
  received_.insert(received_.end(), bytes.begin(), bytes.end());
  while (!received_.empty()) {
    const DecodeResult d = Decode(received_);
    if (base::errorIs(d.err, ErrShortBuffer) || (base::errorIs(d.err, ErrNoFrame) && d.discard == 0)) {
      // Wait for the rest; bytes before the header are recorded once they
      // are known to be noise.
      if (d.discard > 0) {
        record(noise(std::span(received_).first(d.discard), "not a frame"));
        received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(d.discard));
      }
      return;
    }
    if (d.err) {
      recordRefused(d);
      continue;
    }
    // The frame is the last payload.size() + overhead bytes of what Decode consumed.
    const std::size_t end = d.discard;
    const std::size_t start = end - d.payload.size() - overhead;
    if (start > 0) record(noise(std::span(received_).first(start), "not a frame"));
    recordFrame("received", std::span(received_).subspan(start, end - start));
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

// Noise, or a header whose frame is refused. Decode discards the refused
// header's two bytes (a frame may start inside the refused one); the record
// shows the bytes before the header as noise, then the refused frame as it
// came: the whole frame for a checksum error, the header for a length error.
void FrameTrace::recordRefused(const DecodeResult& d) {
  std::size_t n = std::max<std::size_t>(d.discard, 1);
  if (base::errorIs(d.err, ErrNoFrame) || n < 2) {
    record(noise(std::span(received_).first(n), "not a frame"));
  } else {
    const std::size_t header = n - 2;
    if (header > 0) record(noise(std::span(received_).first(header), "not a frame"));
    n = std::min(received_.size(), header + headerLen);
    if (received_.size() >= header + headerLen) {
      const std::size_t length = (std::size_t{received_[header + 2]} << 8) | received_[header + 3];
      const std::size_t whole = header + headerLen + length + checksumLen;
      if (base::errorAs<ChecksumError>(d.err) != nullptr && received_.size() >= whole) n = whole;
    }
    record(noise(std::span(received_).subspan(header, n - header), d.err.text()));
  }
  received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
}

void FrameTrace::opened(std::string_view port) {
  std::lock_guard lock(mu_);
  record(Json::object().set("event", Json::text("open")).set("port", Json::text(port)));
}

void FrameTrace::openFailed(std::string_view port, const base::Error& err) {
  std::lock_guard lock(mu_);
  record(Json::object()
             .set("event", Json::text("open_failed"))
             .set("port", Json::text(port))
             .set("error", Json::text(err.text())));
}

void FrameTrace::dropped(std::string_view operation, const base::Error& err) {
  std::lock_guard lock(mu_);
  recordPending("incomplete frame");
  record(Json::object()
             .set("event", Json::text("dropped"))
             .set("operation", Json::text(operation))
             .set("error", Json::text(err.text())));
}

void FrameTrace::answerMissed(const base::Error& err, std::optional<std::chrono::system_clock::time_point> deadline) {
  std::lock_guard lock(mu_);
  recordPending("incomplete frame");
  const bool late = base::errorIs(err, base::ErrDeadlineExceeded);
  Json r = Json::object();
  r.set("event", Json::text(late ? "timeout" : "no_answer"));
  if (current_) r.set("cmd", Json::integer(current_->cmd)).set("reqid", Json::integer(current_->reqid));
  if (deadline) r.set("deadline", Json::text(timeText(*deadline)));
  r.set("bytes_seen", Json::natural(seenSinceSent_)).set("error", Json::text(err.text()));
  record(std::move(r));
  // Nothing waits for the answer any more: should it come, it is stale.
  if (current_) {
    unanswered_.push_back(*current_);
    if (unanswered_.size() > maxUnanswered) unanswered_.pop_front();
    current_.reset();
  }
}

void FrameTrace::finished(std::string_view command, std::string_view error, int exitStatus, base::Duration took) {
  std::lock_guard lock(mu_);
  recordPending("incomplete frame");
  Json r = Json::object();
  r.set("event", Json::text("outcome")).set("command", Json::text(command));
  r.set("result", Json::text(error.empty() ? "success" : "failure"));
  if (!error.empty()) r.set("error", Json::text(error));
  // To the microsecond, as the trace's reader shows the gaps between frames.
  r.set("exit_status", Json::integer(exitStatus))
      .set("duration", Json::text(base::formatDuration(std::chrono::round<std::chrono::microseconds>(took))));
  record(std::move(r));
}

void FrameTrace::recordFrame(std::string_view direction, std::span<const std::uint8_t> frame) {
  Json members = Json::object();
  members.set("dir", Json::text(direction)).merge(frameMembers(frame, describe_));
  if (auto env = envelopeOf(frame)) markIfStale(env->cmd(), env->reqid(), members);
  record(std::move(members));
}

void FrameTrace::recordPending(std::string_view why) {
  if (received_.empty()) return;
  record(noise(received_, why));
  received_.clear();
}

// An answer names its request by identifier (the request's plus one) and
// request identifier. One to an earlier request than the one last sent came
// after that request's wait ended: it is stale.
void FrameTrace::markIfStale(std::int32_t cmd, std::int32_t reqid, Json& record) {
  const auto answers = [&](const Request& r) {
    return static_cast<std::uint32_t>(cmd) == static_cast<std::uint32_t>(r.cmd) + 1U && reqid == r.reqid;
  };
  if (current_ && answers(*current_)) {
    current_.reset();
    return;
  }
  auto it = std::find_if(unanswered_.rbegin(), unanswered_.rend(), answers);
  if (it == unanswered_.rend()) return;
  record.set("stale", Json::boolean(true))
      .set("answers", Json::object().set("reqid", Json::integer(it->reqid)).set("sent", Json::text(it->time)));
  unanswered_.erase(std::next(it).base());
}

void FrameTrace::record(Json members, std::string time) {
  if (time.empty()) time = timeText(std::chrono::system_clock::now());
  Json entry = Json::object();
  entry.set("time", Json::text(time));
  const std::string line = entry.merge(std::move(members)).dump() + "\n";
  // One write per line: lines of processes sharing the file do not interleave.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A trace that cannot be written must not stop the exchange; the
      // first failure is kept for the program to report.
      if (!writeError_) {
        writeError_ = base::newError(fmt::format("write trace: {}", n < 0 ? std::strerror(errno) : "nothing written"));
      }
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace re300
