// The RE300 client: the typed operations on the card. Each operation builds
// one request, runs one exchange under the client's time limit, checks what
// the response says and returns a plain record (types.h) or an error.
//
// Commands see the client through three interfaces: Client for reading,
// BenchController for the actuator tests and ReadOnlyDiagnosticCaller for
// reads by command identifier on the read-only allowlist. The one
// implementation, `client`, offers all three; a holder of a Client asks it for
// the other two with asBenchController() and asDiagnosticCaller().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/re300/exchange.h"
#include "internal/re300/transport.h"
#include "internal/re300/types.h"

namespace re300 {

// The card's refusal of a debug speed, text "RE300 rejected fan debug-speed
// command": it answered and changed nothing.
extern const base::Error ErrFanCommandRejected;

// The time limit of an operation when Options::Timeout is 0.
inline constexpr base::Duration defaultTimeout = std::chrono::seconds(2);

struct Options {
  // The card's address: in the envelope of every request and in the request
  // of Smoke.
  std::int32_t Address = 0;
  // Time limit of each operation's exchange; 0 selects defaultTimeout.
  base::Duration Timeout{0};
  // Where the exchange writes its diagnostics; absent selects the process's
  // default logger.
  std::optional<base::Logger> Logger = std::nullopt;
};

// The actuator operations of the bench tests.
class BenchController {
 public:
  virtual ~BenchController() = default;

  // Sets a debug speed in percent (0 to 100) on fan channel 0 or 1; 0 hands
  // the fan back to the card's automatic control. Arguments out of range are
  // refused before anything is sent.
  virtual base::Error SetFanDebugSpeed(const base::Context& ctx, std::int32_t channel,
                                       std::int32_t percent) = 0;
  // closed true asks for the relay closed; manual true holds it there under
  // manual control, manual false hands it back to automatic control.
  virtual base::Error SetHeaterRelay(const base::Context& ctx, bool closed, bool manual) = 0;
  virtual base::Error SetPowerRelay(const base::Context& ctx, bool closed, bool manual) = 0;
};

// Reads by command identifier, limited to the read-only diagnostic allowlist.
class ReadOnlyDiagnosticCaller {
 public:
  virtual ~ReadOnlyDiagnosticCaller() = default;

  // Sends req under pid and decodes the response (pid + 1) into resp. The
  // messages are the caller's; they are not checked against pid.
  virtual base::Error DiagnosticRead(const base::Context& ctx, std::int32_t pid,
                                     const google::protobuf::MessageLite& req,
                                     google::protobuf::MessageLite& resp) = 0;
};

// The reading operations, and the way to the other two interfaces.
class Client {
 public:
  virtual ~Client() = default;

  // Closes the transport and returns its result.
  virtual base::Error Close() = 0;
  virtual base::Result<re300::PowerSupply> PowerSupply(const base::Context& ctx) = 0;
  virtual base::Result<re300::Status> Status(const base::Context& ctx) = 0;
  virtual base::Result<re300::SystemInfo> SystemInfo(const base::Context& ctx) = 0;
  virtual base::Result<re300::UserParameters> UserParameters(const base::Context& ctx) = 0;

  // The same object as a BenchController or ReadOnlyDiagnosticCaller, or
  // nullptr when it does not offer that interface. The pointer lives as long
  // as this object.
  virtual BenchController* asBenchController() { return nullptr; }
  virtual ReadOnlyDiagnosticCaller* asDiagnosticCaller() { return nullptr; }
};

// The client over a transport. Never fails and does not touch the transport;
// the transport must not be null.
std::shared_ptr<Client> New(std::shared_ptr<Transport> t, Options opts);

// The one implementation of the three interfaces. It holds only data fixed at
// construction; the exchange object serialises whole exchanges, so a client
// may be used from several threads at once.
class CardClient final : public Client, public BenchController, public ReadOnlyDiagnosticCaller {
 public:
  // Applies the defaults to opts (withDefaults) once, for the client and its
  // exchange alike.
  CardClient(std::shared_ptr<Transport> t, Options opts);

  base::Error Close() override;
  base::Result<re300::PowerSupply> PowerSupply(const base::Context& ctx) override;
  base::Result<re300::Status> Status(const base::Context& ctx) override;
  base::Result<re300::SystemInfo> SystemInfo(const base::Context& ctx) override;
  base::Result<re300::UserParameters> UserParameters(const base::Context& ctx) override;

  base::Error SetFanDebugSpeed(const base::Context& ctx, std::int32_t channel,
                               std::int32_t percent) override;
  base::Error SetHeaterRelay(const base::Context& ctx, bool closed, bool manual) override;
  base::Error SetPowerRelay(const base::Context& ctx, bool closed, bool manual) override;

  base::Error DiagnosticRead(const base::Context& ctx, std::int32_t pid,
                             const google::protobuf::MessageLite& req,
                             google::protobuf::MessageLite& resp) override;

  // The smoke readings of the card at Options::Address, every one valid.
  base::Result<std::vector<Reading>> Smoke(const base::Context& ctx);

  BenchController* asBenchController() override { return this; }
  ReadOnlyDiagnosticCaller* asDiagnosticCaller() override { return this; }

 private:
  // One exchange under the client's time limit; its error comes back as the
  // exchange gave it.
  base::Error call(const base::Context& ctx, std::int32_t pid,
                   const google::protobuf::MessageLite& req, google::protobuf::MessageLite& resp);

  std::shared_ptr<Transport> t_;
  Options opts_;
  Conn c_;
};

// opts with a 0 Timeout replaced by defaultTimeout (other values, negative
// ones included, stay) and an absent Logger by the process's default logger.
Options withDefaults(Options opts);

}  // namespace re300
