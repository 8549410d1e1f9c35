/*
 * Simulates a byte link from a script: Read serves queued steps in order, and Write records the
 * accepted bytes and may trigger a responder that queues the reply. One mutex guards the script,
 * the settings and the logs, but it is released during sleeps and while the responder runs. Events
 * gain an R for a read that returned bytes and a W for each write, which shows how the two
 * interleaved.
 */
#include "testing/scripted_transport.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace testsupport {

void ScriptedTransport::queueStep(ReadStep step) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(step));
}

void ScriptedTransport::queueRead(Bytes bytes, base::Duration delay) {
  queueStep(ReadStep{std::move(bytes), base::Error(), delay});
}

void ScriptedTransport::queueOneByOne(const Bytes& bytes) {
  // Each byte is a step of its own, so a 12-byte frame takes 12 reads however large the reader's
  // buffer is.
  for (std::uint8_t b : bytes) queueRead(Bytes{b});
}

void ScriptedTransport::queueEmptyRead(base::Duration delay) { queueStep(ReadStep{{}, base::Error(), delay}); }

void ScriptedTransport::queueError(base::Error err) { queueStep(ReadStep{{}, std::move(err), base::Duration(0)}); }

void ScriptedTransport::queueEOF() { queueError(base::ErrEOF); }

void ScriptedTransport::setEOFWhenDrained(bool eof) {
  std::lock_guard lock(mu_);
  eofWhenDrained_ = eof;
}

void ScriptedTransport::setIdleWait(base::Duration d) {
  std::lock_guard lock(mu_);
  idleWait_ = d;
}

void ScriptedTransport::shortenNextWrite(std::size_t n) {
  std::lock_guard lock(mu_);
  shortNext_ = true;
  shortLen_ = n;
}

void ScriptedTransport::failNextWrite(base::Error err) {
  std::lock_guard lock(mu_);
  writeErr_ = std::move(err);
}

void ScriptedTransport::setResponder(Responder r) {
  std::lock_guard lock(mu_);
  responder_ = std::move(r);
}

std::vector<Bytes> ScriptedTransport::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

std::string ScriptedTransport::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::size_t ScriptedTransport::readCalls() const {
  std::lock_guard lock(mu_);
  return readCalls_;
}

bool ScriptedTransport::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

re300::IOResult ScriptedTransport::Read(std::span<std::uint8_t> p) {
  std::unique_lock lock(mu_);
  ++readCalls_;
  if (script_.empty()) {
    // Nothing is consumed here, so the end of stream repeats on later reads, whereas a queued EOF
    // is delivered once.
    if (eofWhenDrained_) return {0, base::ErrEOF};
    // Copied while the lock is held, because setIdleWait may change it during the sleep.
    const base::Duration wait = idleWait_;
    lock.unlock();
    std::this_thread::sleep_for(wait);
    return {0, base::Error()};
  }

  ReadStep& step = script_.front();
  // Clearing the delay makes a step that is read in several pieces wait only before the first.
  const base::Duration delay = std::exchange(step.delay, base::Duration(0));
  if (delay > base::Duration(0)) {
    // Sleep without holding the lock, then serve the step (still at the front:
    // only readers consume the script, and tests read from one exchange at a time).
    lock.unlock();
    std::this_thread::sleep_for(delay);
    lock.lock();
    if (script_.empty()) return {0, base::Error()};
  }

  // Looked up again because the lock was released during the sleep, so the earlier reference may
  // be stale.
  ReadStep& front = script_.front();
  const std::size_t n = std::min(p.size(), front.bytes.size());
  std::copy_n(front.bytes.begin(), n, p.begin());
  front.bytes.erase(front.bytes.begin(), front.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  re300::IOResult r{n, base::Error()};
  // A step's error arrives with its last bytes: 10 bytes read through a 4-byte buffer come as 4, 4
  // and 2, and only the third read carries the error.
  if (front.bytes.empty()) {
    r.err = std::move(front.err);
    script_.pop_front();
  }
  if (n > 0) events_ += 'R';
  return r;
}

re300::IOResult ScriptedTransport::Write(std::span<const std::uint8_t> p) {
  Responder responder;
  re300::IOResult r{p.size(), base::Error()};
  {
    std::lock_guard lock(mu_);
    if (writeErr_) {
      // A pending error takes precedence over a pending short write, which then applies to the
      // following write. The failed write still logs an empty entry and a W.
      r = {0, std::exchange(writeErr_, base::Error())};
    } else if (shortNext_) {
      shortNext_ = false;
      r.n = std::min(shortLen_, p.size());
    }
    writes_.emplace_back(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(r.n));
    events_ += 'W';
    // Copied so it can be called after unlocking: a responder normally calls queueRead, which
    // takes mu_ itself.
    responder = responder_;
  }
  // A failed or shortened write gets no answer, as the card would not have received the whole
  // request.
  if (responder && !r.err && r.n == p.size()) responder(*this, p);
  return r;
}

base::Error ScriptedTransport::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  return base::Error();
}

}  // namespace testsupport
