// The simulated RE300 card serving on a pseudo-terminal: reads frames from
// the line as the card would (noise and bad frames skipped), hands each
// request envelope to the responder and writes the answers, with the faults
// the options ask for. Runs on a thread of its own, so tests can use it in
// process: start it, point a client at path(), then check requests() and
// state().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/error.h"
#include "tools/re300-sim/card.h"
#include "tools/re300-sim/control.h"
#include "tools/re300-sim/options.h"
#include "tools/re300-sim/pty.h"
#include "tools/re300-sim/request_log.h"
#include "tools/re300-sim/responder.h"

namespace re300sim {

class Simulator {
 public:
  // Opens the device, makes the link and opens the request log, then starts
  // serving.
  static base::Result<std::unique_ptr<Simulator>> start(Options opts);

  // Stops serving (see stop).
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The device path clients open.
  const std::string& path() const { return path_; }

  // Stops serving, closes the device, removes the link and writes the state
  // file. Idempotent; returns the state file's error, if any.
  base::Error stop();

  std::vector<LoggedRequest> requests() const { return log_.entries(); }
  CardState state();
  // Whether the card has closed its device (-vanish-after).
  bool vanished() const { return vanished_.load(); }
  // Waits until a -delay rule has held back at least n answers in all and
  // none is left to send (each went out, or was lost on a closed device), at
  // most limit; whether that came.
  bool waitForDelayedAnswers(std::size_t n, base::Duration limit);

 private:
  struct Pending {
    TimePoint due;
    std::vector<std::uint8_t> bytes;
  };

  Simulator(Options opts, Card card);
  void serve();
  void receive();
  void handleFrame(std::span<const std::uint8_t> payload);
  void sendDue(TimePoint now);
  void send(const std::vector<std::uint8_t>& frame);
  void writeBytes(std::span<const std::uint8_t> bytes);
  void vanish();
  // Publishes a new device at the link after a vanish (-vanish-for).
  void comeBack();
  void sendStaleAnswer();
  void readControl();
  std::vector<std::uint8_t> answerFrame(std::int32_t cmd, std::int32_t reqid, const std::string& payload) const;

  Options opts_;
  std::unique_ptr<PseudoTerminal> pty_;
  std::string path_;
  bool linked_ = false;
  int wake_ = -1;  // eventfd that ends the serving loop
  std::unique_ptr<ControlFifo> control_;  // -control
  std::thread thread_;
  bool stopped_ = false;
  std::atomic<bool> vanished_{false};

  std::mutex mu_;  // guards card_ and responder_
  Card card_;
  Responder responder_;
  RequestLog log_;

  // Tells waitForDelayedAnswers how many of pending_ are left, and, when
  // added is set, that one more was held back.
  void notePending(bool added = false);

  std::mutex pendingMu_;  // guards heldBack_ and pendingLeft_
  std::condition_variable pendingChanged_;
  std::size_t heldBack_ = 0;
  std::size_t pendingLeft_ = 0;

  // Owned by the serving thread.
  std::vector<std::uint8_t> rx_;
  std::vector<Pending> pending_;
  int received_ = 0;
  std::optional<TimePoint> returnAt_;   // when a vanished card comes back
  std::optional<TimePoint> resumeAt_;   // when a stalled line takes bytes again
  bool stalled_ = false;
};

}  // namespace re300sim
