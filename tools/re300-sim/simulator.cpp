/*
 * Runs the simulated card behind a pseudo-terminal: bytes from clients become frames, frames
 * become requests for the responder, and its answers go back at once or after a delay. start sets
 * up the device, log, link and control input before it launches one serving thread, and stop ends
 * that thread before it takes anything down. The card is shared with callers of state, so mu_
 * guards it; the counts of delayed answers have a lock of their own, pendingMu_. Stalling,
 * vanishing and coming back are timers and flags that the serving loop checks on each round.
 */
#include "tools/re300-sim/simulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "internal/re300/frame.h"
#include "internal/re300/message_codec.h"
#include "proto/re300/re300.pb.h"
#include "tools/re300-sim/state_json.h"

namespace re300sim {

namespace fs = std::filesystem;
using com::protobuf::gen::Mc30UserProWrapper;

namespace {

// The longest the serving loop sleeps when no timer is due sooner.
constexpr auto idlePoll = std::chrono::milliseconds(250);
// How long an answer may wait for room on the line before it is given up.
constexpr int writeWaitMillis = 1000;

// Bytes a noisy line puts in front of an answer: stray bytes, a lone start
// byte, and a frame whose checksum is wrong (its payload is not even an
// envelope, so a reader that skipped the checksum would notice).
std::vector<std::uint8_t> noiseBytes() {
  std::vector<std::uint8_t> b = {0x00, 0x7F, re300::Start, 0x41, 0xFF};
  const std::vector<std::uint8_t> junk = {0x08, 0x44, 0x18, 0xFF, 0xFF};
  auto frame = re300::Encode(junk);
  if (frame) {
    // The mask is not zero, so the last byte is certain to change, whatever checksum Encode
    // computed.
    frame->back() ^= 0x5A;
    b.insert(b.end(), frame->begin(), frame->end());
  }
  return b;
}

// Publishes the device at link, replacing an earlier symbolic link there
// but nothing else.
base::Error makeLink(const std::string& target, const std::string& link) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link left over from an earlier run is recognised
  // even when its device is gone.
  const fs::file_status st = fs::symlink_status(link, ec);
  if (fs::exists(st) && !fs::is_symlink(st)) {
    return base::newError(fmt::format("link {}: a file of that name exists", link));
  }
  // The new link is made under a temporary name and renamed over the old one, so clients see
  // either the old target or the new one and no gap between them. The process number keeps
  // simulators that share a link path from using the same temporary name.
  const std::string temp = fmt::format("{}.{}.tmp", link, ::getpid());
  fs::remove(temp, ec);
  fs::create_symlink(target, temp, ec);
  if (!ec) fs::rename(temp, link, ec);
  if (ec) {
    fs::remove(temp, ec);
    return base::newError(fmt::format("link {}: {}", link, ec.message()));
  }
  return base::Error();
}

// Removes link if it still points at target.
void removeLink(const std::string& target, const std::string& link) {
  std::error_code ec;
  // If another simulator has published its own device here since, the target differs and the link
  // is left alone.
  if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == target) fs::remove(link, ec);
}

}  // namespace

// The responder is built from the member opts_, because the parameter has been moved from by then.
Simulator::Simulator(Options opts, Card card)
    : opts_(std::move(opts)), card_(std::move(card)), responder_(opts_) {}

// Each early return destroys s, and its destructor calls stop, which takes down what was set up so
// far, including the link. No state file is written in that case, because the thread never ran.
base::Result<std::unique_ptr<Simulator>> Simulator::start(Options opts) {
  base::Result<Card> card = Card::make(opts.card, base::Clock::now());
  if (!card) return std::unexpected(card.error());
  std::unique_ptr<Simulator> s(new Simulator(std::move(opts), std::move(*card)));
  auto pty = PseudoTerminal::open();
  if (!pty) return std::unexpected(pty.error());
  s->pty_ = std::move(*pty);
  s->path_ = s->pty_->path();
  if (!s->opts_.logPath.empty()) {
    if (base::Error err = s->log_.openFile(s->opts_.logPath)) return std::unexpected(err);
  }
  if (!s->opts_.link.empty()) {
    if (base::Error err = makeLink(s->path_, s->opts_.link)) return std::unexpected(err);
    s->linked_ = true;
  }
  if (!s->opts_.controlPath.empty()) {
    auto control = ControlFifo::open(s->opts_.controlPath);
    if (!control) return std::unexpected(control.error());
    s->control_ = std::move(*control);
  }
  if (s->opts_.staleAnswer) s->sendStaleAnswer();
  s->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wake_ < 0) return std::unexpected(base::newError(fmt::format("eventfd: {}", std::strerror(errno))));
  // The thread starts last, since serve uses the device, the control input and wake_ without
  // further checks that they were set up. It holds a plain pointer, which stays valid because stop
  // joins the thread before the object goes.
  s->thread_ = std::thread([p = s.get()] { p->serve(); });
  return s;
}

// A destructor has no one to report to; an owner that wants the state file's
// error calls stop first.
Simulator::~Simulator() { base::ignoreError(stop()); }

base::Error Simulator::stop() {
  // Later calls do nothing and report no error, so a failure to write the state file is returned
  // by the first call alone.
  if (stopped_) return base::Error();
  stopped_ = true;
  // Noted before the join, after which joinable would be false and the state file would be
  // skipped.
  const bool served = thread_.joinable();
  if (served) {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    // The serving thread still uses wake_, the device and the control input until it has ended, so
    // the join has to come before they are closed.
    thread_.join();
  }
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
  if (pty_) pty_->close();
  control_.reset();
  if (linked_) removeLink(path_, opts_.link);
  linked_ = false;
  if (served && !opts_.statePath.empty()) return writeStateFile(opts_.statePath, state(), vanished());
  return base::Error();
}

// Takes the same lock as handleFrame and readControl, so a caller sees the card between two
// changes and not in the middle of one.
CardState Simulator::state() {
  std::lock_guard lock(mu_);
  return card_.state(base::Clock::now());
}

void Simulator::serve() {
  while (true) {
    const TimePoint now = base::Clock::now();
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(idlePoll);
    const auto until = [&](TimePoint due) {
      // The wait shrinks to the nearest due time: with an answer due in 100 ms, the 250 ms become
      // 100, and something overdue gives 0. Rounding up matters, because 0.4 ms cut to 0 would
      // make the loop spin until the time came.
      wait = std::min(wait, std::max(std::chrono::milliseconds(0),
                                     std::chrono::ceil<std::chrono::milliseconds>(due - now)));
    };
    for (const Pending& p : pending_) until(p.due);
    if (returnAt_) until(*returnAt_);
    if (resumeAt_) until(*resumeAt_);
    // poll ignores entries whose descriptor is -1. That covers a missing control input and a
    // vanished device, so the loop keeps running on its timers until the card comes back.
    pollfd fds[4] = {{wake_, POLLIN, 0},
                     {pty_->notices(), POLLIN, 0},
                     {pty_->master(), POLLIN, 0},
                     {control_ ? control_->fd() : -1, POLLIN, 0}};
    const int n = ::poll(fds, 4, static_cast<int>(wait.count()));
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) break;
    // Control lines are taken in before requests, so a change that is already waiting when a
    // request arrives applies to that request.
    if (fds[3].revents & POLLIN) readControl();
    // Opens and closes are counted before any answer goes out, because send drops answers when it
    // believes that nobody has the device open.
    pty_->handleNotices();
    if (fds[2].revents & POLLIN) receive();
    // The clock is read again, since receiving may have taken a while, for instance when an answer
    // was sent byte by byte.
    sendDue(base::Clock::now());
    if (returnAt_ && base::Clock::now() >= *returnAt_) comeBack();
    if (resumeAt_ && base::Clock::now() >= *resumeAt_) {
      resumeAt_.reset();
      pty_->stopInput(false);
    }
  }
}

void Simulator::receive() {
  std::uint8_t buf[4096];
  while (pty_->master() >= 0) {
    const ssize_t n = ::read(pty_->master(), buf, sizeof buf);
    if (n <= 0) break;
    rx_.insert(rx_.end(), buf, buf + n);
  }
  // A request can make the card vanish, which empties rx_ and closes the device, so both are
  // tested again before the next frame.
  while (!rx_.empty() && !vanished()) {
    re300::DecodeResult d = re300::Decode(rx_);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(d.discard));
    if (d.err) {
      // These two errors mean that more bytes are needed: what is left stays in rx_ and is tried
      // again after the next read.
      if (base::errorIs(d.err, re300::ErrNoFrame) || base::errorIs(d.err, re300::ErrShortBuffer)) break;
      continue;  // a bad frame: the card skips its header and looks again
    }
    handleFrame(d.payload);
  }
}

void Simulator::handleFrame(std::span<const std::uint8_t> payload) {
  Mc30UserProWrapper env;
  const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
  if (re300::unmarshal(bytes, env)) return;  // not an envelope: skipped

  const TimePoint now = base::Clock::now();
  LoggedRequest entry;
  entry.time = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  entry.cmd = env.cmd();
  entry.reqid = env.reqid();
  entry.address = env.address();
  entry.payload = env.payload();

  Handled h;
  {
    std::lock_guard lock(mu_);
    // Counted before the responder looks at it, so requests that turn out unknown or malformed are
    // included. The lock ends before anything is sent, so a slow answer does not hold up state.
    card_.countRequest();
    h = responder_.handle(card_, env.cmd(), env.address(), env.payload(), now);
  }
  if (h.request) {
    entry.message = h.request->GetDescriptor()->name();
    if (h.outcome != Outcome::malformed) entry.fields = fieldsJSON(*h.request);
  }
  entry.outcome = std::string(outcomeName(h.outcome));
  // Logged before the answer is sent, so a client that has its answer can already find the entry.
  log_.add(std::move(entry));

  if (h.response) {
    // An answer's command is the request's plus one, so 67 is answered with 68. Without a request
    // id, -1 tells answerFrame to leave that field out.
    std::vector<std::uint8_t> frame =
        answerFrame(env.cmd() + 1, env.has_reqid() ? env.reqid() : -1, *h.response);
    if (!frame.empty()) {
      if (h.delay > base::Duration(0)) {
        // The delay runs from the arrival of the request, not from the end of its handling.
        pending_.push_back({now + h.delay, std::move(frame)});
        notePending(true);
      } else {
        send(frame);
      }
    }
  }
  ++received_;
  // The count goes up by one per envelope, so equality is met once. This comes after the answer,
  // so with stallAfter 3 the third request is still answered before the line stops.
  if (opts_.stallAfter > 0 && received_ == opts_.stallAfter && !stalled_) {
    stalled_ = true;
    pty_->stopInput(true);
    if (opts_.stallFor > base::Duration(0)) resumeAt_ = base::Clock::now() + opts_.stallFor;
  }
  // Vanishing comes last so that an immediate answer is already on the line; a delayed answer to
  // the same request is thrown away with the other pending ones.
  if ((opts_.vanishAfter > 0 && received_ == opts_.vanishAfter) || h.outcome == Outcome::vanished) vanish();
}

std::vector<std::uint8_t> Simulator::answerFrame(std::int32_t cmd, std::int32_t reqid,
                                                 const std::string& payload) const {
  Mc30UserProWrapper answer;
  answer.set_cmd(cmd);
  if (reqid >= 0) answer.set_reqid(reqid);
  answer.set_status(0);
  answer.set_payload(payload);
  answer.set_address(opts_.card.address);
  auto wire = re300::marshal(answer);
  // An empty result means that the answer could not be built; callers check for it and send
  // nothing.
  if (!wire) return {};
  auto frame = re300::Encode(std::span(reinterpret_cast<const std::uint8_t*>(wire->data()), wire->size()));
  return frame ? std::move(*frame) : std::vector<std::uint8_t>{};
}

void Simulator::sendStaleAnswer() {
  // A status answer whose lists are all empty: taken for an answer of this
  // run, it would show no relays and no fans.
  com::protobuf::gen::GetControlCardStatusResponse empty;
  auto payload = re300::marshal(empty);
  if (!payload) return;
  // The frame goes out through writeBytes, because send would drop it while no client has the
  // device open.
  const std::vector<std::uint8_t> frame = answerFrame(68, 1, *payload);
  // Nobody has the device open yet: the bytes wait in its input queue.
  if (!frame.empty()) writeBytes(frame);
}

void Simulator::readControl() {
  for (const std::string& line : control_->readLines()) {
    base::Error err;
    {
      // The lock is taken for one line at a time, and a line that fails is reported without
      // stopping the ones after it.
      std::lock_guard lock(mu_);
      err = applyControl(card_, line);
    }
    if (err) std::fprintf(stderr, "re300-sim: %s\n", err.text().c_str());
  }
}

void Simulator::comeBack() {
  // Cleared before the attempt, so a device that cannot be opened leaves the card vanished and is
  // not tried again on the next round.
  returnAt_.reset();
  auto pty = PseudoTerminal::open();
  if (!pty) return;
  pty_ = std::move(*pty);
  // The new device may have another path, so the link has to be made again. vanished_ is cleared
  // after both are in place.
  path_ = pty_->path();
  if (!opts_.link.empty() && !makeLink(path_, opts_.link)) linked_ = true;
  vanished_ = false;
}

void Simulator::sendDue(TimePoint now) {
  // The sort is stable, so answers due at the same moment leave in the order their requests came
  // in.
  std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) { return a.due < b.due; });
  while (!pending_.empty() && pending_.front().due <= now) {
    send(pending_.front().bytes);
    pending_.erase(pending_.begin());
    notePending();
  }
}

void Simulator::notePending(bool added) {
  {
    std::lock_guard lock(pendingMu_);
    if (added) ++heldBack_;
    // Waiting threads must not touch pending_, which belongs to the serving thread, so its size is
    // copied here under the lock.
    pendingLeft_ = pending_.size();
  }
  pendingChanged_.notify_all();
}

bool Simulator::waitForDelayedAnswers(std::size_t n, base::Duration limit) {
  std::unique_lock lock(pendingMu_);
  // The list is also empty before any request has arrived, so an empty list alone proves nothing;
  // heldBack_ is a running total and shows that n answers were really held back. Vanishing empties
  // the list too, so true can also mean that answers were discarded.
  return pendingChanged_.wait_for(lock, limit, [&] { return heldBack_ >= n && pendingLeft_ == 0; });
}

void Simulator::send(const std::vector<std::uint8_t>& frame) {
  // With nobody holding the device open, the answer is lost, as on a real
  // line whose port is closed.
  if (vanished() || !pty_->inUse()) return;
  if (opts_.noise) writeBytes(noiseBytes());
  if (!opts_.bytewise) {
    writeBytes(frame);
    return;
  }
  for (std::size_t i = 0; i < frame.size(); ++i) {
    // The pause falls between bytes only: 20 bytes with a gap of 2 ms take at least 38 ms. The
    // serving thread sleeps meanwhile and handles nothing else.
    if (i > 0 && opts_.byteGap > base::Duration(0)) std::this_thread::sleep_for(opts_.byteGap);
    writeBytes(std::span(frame).subspan(i, 1));
  }
}

void Simulator::writeBytes(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty() && pty_->master() >= 0) {
    const ssize_t n = ::write(pty_->master(), bytes.data(), bytes.size());
    if (n > 0) {
      // A write may take part of the bytes; the rest follows in the next round, with a fresh wait
      // if the line is full.
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return;
    pollfd p{pty_->master(), POLLOUT, 0};
    if (::poll(&p, 1, writeWaitMillis) <= 0) return;  // nobody reads: the rest is lost
  }
}

void Simulator::vanish() {
  // Delayed answers are dropped first and the waiting threads told, so waitForDelayedAnswers does
  // not sit out its limit for answers that will not come.
  pending_.clear();
  notePending();
  rx_.clear();
  // The answer just sent is delivered first: a card that dies after
  // answering still got its answer onto the line.
  pty_->waitUntilRead(std::chrono::seconds(2));
  pty_->close();
  // path_ still names the closed device here, which is what removeLink needs to recognise the link
  // as its own.
  if (linked_) removeLink(path_, opts_.link);
  linked_ = false;
  vanished_ = true;
  // With vanishFor at zero no return is scheduled, and the card stays away until stop.
  if (opts_.vanishFor > base::Duration(0)) returnAt_ = base::Clock::now() + opts_.vanishFor;
}

}  // namespace re300sim
