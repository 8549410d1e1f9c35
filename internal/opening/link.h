// The opened card: a client over the serial transport of the configuration,
// held as one handle by every program that reaches the card. Destroying the
// handle closes the client, and with it the serial port, so every way out of
// a command closes the card after whatever the command did last.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/re300/client.h"
#include "internal/re300/frame_trace.h"
#include "internal/re300/read_only_client.h"
#include "internal/re300/serial_transport.h"

namespace opening {

class Link {
 public:
  // client must not be null; transport is the one client runs over; trace,
  // when given, is the frame trace the transport writes to.
  Link(std::shared_ptr<re300::Client> client, std::shared_ptr<re300::SerialTransport> transport,
       std::shared_ptr<re300::FrameTrace> trace = nullptr);
  // Closes the client unless close() did; a failing close here has nothing
  // left to report to. envobench closes through close() and warns of a
  // failure; re300-diag leaves it to the destructor, since its result (the
  // readings printed and their verdict) is complete before the port closes
  // and a failing close changes nothing of it.
  ~Link();
  // A moved-from handle closes nothing.
  Link(Link&&) = default;
  Link& operator=(Link&&) = delete;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  re300::Client& client() const { return *client_; }
  // The same object as client() when it offers the allowlisted reads.
  re300::ReadOnlyDiagnosticCaller* diagnostics() const { return client_->asDiagnosticCaller(); }
  // Lets the next exchange open the port at once, inside the transport's
  // reconnect delay: a hand-back of an actuator, or a read-only program's
  // next read, must not wait for the pacing that the delay gives a poller.
  void reconnectNow() const { transport_->reconnectNow(); }
  // From now on a reopened port must be the USB adapter first opened
  // (SerialTransport::followTestedAdapter): what the program does next must
  // reach the card it started with, not whatever the configured port names
  // now.
  void followTestedAdapter() const { transport_->followTestedAdapter(); }
  // The USB adapter first opened (see SerialTransport), whether a port is
  // open, and a close of the port that lets the next exchange reopen it at
  // once.
  std::optional<re300::UsbIdentity> testedAdapter() const { return transport_->testedAdapter(); }
  bool portOpen() const { return transport_->portOpen(); }
  void dropPortNow() const { transport_->dropPortNow(); }
  void expectAdapter(const re300::UsbIdentity& id) const { transport_->expectAdapter(id); }
  // The device the link opened last (its path as resolved), empty before
  // the first exchange opened one.
  std::string portName() const { return transport_->portName(); }
  // The other processes that have the card's port open (port_holders.h);
  // none before the port was first opened.
  std::vector<re300::PortHolder> otherHolders() const { return transport_->otherHolders(); }
  // err, and for a read the card did not answer in time while another
  // process had the port open, a line naming that process: its reads may
  // have taken the answer.
  base::Error withOtherHolders(const base::Error& err) const;
  // Closes now; the handle's destructor then has nothing left to do.
  base::Error close();
  // Ends the frame trace, when there is one, with how the command ended
  // (FrameTrace::finished).
  void recordOutcome(std::string_view command, std::string_view error, int exitStatus, base::Duration took) const {
    if (trace_) trace_->finished(command, error, exitStatus, took);
  }
  // Why the frame trace (ENVOBENCH_TRACE) lost lines, if it did: the
  // program's warning; the command's own result stays what it is.
  base::Error traceError() const { return trace_ ? trace_->writeError() : base::Error(); }

 private:
  std::shared_ptr<re300::Client> client_;
  std::shared_ptr<re300::SerialTransport> transport_;
  std::shared_ptr<re300::FrameTrace> trace_;
  bool closed_ = false;
};

// The handle of re300-diag: its client is the read-only one, which never
// offers the bench controls.
class ReadOnlyLink : public Link {
 public:
  ReadOnlyLink(std::shared_ptr<re300::ReadOnlyClient> reader, std::shared_ptr<re300::SerialTransport> transport,
               std::shared_ptr<re300::FrameTrace> trace = nullptr)
      : Link(reader, std::move(transport), std::move(trace)), reader_(reader.get()) {}

  // The same object as client().
  re300::ReadOnlyClient& reader() const { return *reader_; }

 private:
  re300::ReadOnlyClient* reader_;
};

}  // namespace opening
