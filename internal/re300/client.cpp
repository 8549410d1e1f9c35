/*
 * Turns calls on the client into request messages, sends them to the card and converts the answers
 * into plain records or errors. The operations that talk to the card go through call, which puts
 * the time limit on the context and hands over to the one exchange object. An operation looks at
 * its response only after call has reported no error, and the actuator commands then also check
 * the card's own verdict. Range and allowlist checks come before call, so a refused argument costs
 * no traffic. Close goes straight to the transport.
 */
#include "internal/re300/client.h"

#include <utility>

#include <fmt/format.h>

#include "internal/re300/command_ids.h"
#include "internal/re300/reach.h"
#include "proto/re300/re300.pb.h"

namespace re300 {

namespace gen = com::protobuf::gen;

const base::Error ErrFanCommandRejected = refused(base::newError("RE300 rejected fan debug-speed command"));

Options withDefaults(Options opts) {
  if (opts.Timeout == base::Duration::zero()) opts.Timeout = defaultTimeout;
  // From here on Logger holds a value; the CardClient constructor relies on that when it
  // dereferences opts_.Logger.
  if (!opts.Logger) opts.Logger = base::defaultLogger();
  return opts;
}

std::shared_ptr<Client> New(std::shared_ptr<Transport> t, Options opts) {
  return std::make_shared<CardClient>(std::move(t), std::move(opts));
}

// The order of the fields in the class matters here, since members are initialised in that order.
// t_ must copy the pointer before c_ moves it away, and opts_ must already hold its defaults when
// c_ reads the address and the logger from it.
CardClient::CardClient(std::shared_ptr<Transport> t, Options opts)
    : t_(t), opts_(withDefaults(std::move(opts))), c_(std::move(t), opts_.Address, *opts_.Logger) {}

// The limit is derived from ctx, so an earlier deadline or a cancellation of the caller still
// applies: with 60 s in the options and 50 ms in ctx, the call ends after 50 ms.
base::Error CardClient::call(const base::Context& ctx, std::int32_t pid,
                             const google::protobuf::MessageLite& req,
                             google::protobuf::MessageLite& resp) {
  // The deadline is fixed now, before the exchange's lock is taken: waiting
  // for another thread's exchange counts against this operation's time.
  // The operation's context lives for this call alone and nothing else
  // holds it, so it needs no cancelling when the call ends.
  const base::Context opCtx = base::withTimeout(ctx, opts_.Timeout).first;
  return c_.roundTrip(opCtx, pid, req, resp);
}

base::Error CardClient::Close() {
  // Not under the exchange's lock: the transport orders a close against a
  // read or write in progress.
  return t_->Close();
}

base::Result<re300::Status> CardClient::Status(const base::Context& ctx) {
  gen::GetControlCardStatusRequest req;
  gen::GetControlCardStatusResponse resp;
  if (base::Error err = call(ctx, PIDGetControlCardStatus, req, resp)) {
    return std::unexpected(err);
  }
  // The time is taken after the exchange has succeeded, so the record is never stamped earlier
  // than its request.
  return statusFromProto(resp, std::chrono::system_clock::now());
}

base::Result<re300::SystemInfo> CardClient::SystemInfo(const base::Context& ctx) {
  gen::GetSystemConfigRequest req;
  gen::GetSystemConfigResponse resp;
  if (base::Error err = call(ctx, PIDGetSystemConfig, req, resp)) {
    return std::unexpected(err);
  }
  re300::SystemInfo info;
  info.DeviceName = resp.device_name();
  // Copied by iterator range, so zero bytes inside the identifier survive: 00 ff 10 gives three
  // elements.
  info.DeviceID.assign(resp.device_uuid().begin(), resp.device_uuid().end());
  // The card's unsigned version number, bit pattern kept.
  info.Version = static_cast<std::int32_t>(resp.param_version());
  info.CompiledDate = resp.compiled_date();
  info.CompiledTime = resp.compiled_time();
  return info;
}

base::Result<re300::UserParameters> CardClient::UserParameters(const base::Context& ctx) {
  gen::GetUserParameterRequest req;
  // Set although it is 0, so that the field is present in the request bytes.
  req.set_ch(0);
  gen::GetUserParameterResponse resp;
  if (base::Error err = call(ctx, PIDGetUserParameter, req, resp)) {
    return std::unexpected(err);
  }
  return userParametersFromProto(resp);
}

base::Result<re300::PowerSupply> CardClient::PowerSupply(const base::Context& ctx) {
  gen::GetPowerSupplyRequest req;
  gen::GetPowerSupplyResponse resp;
  if (base::Error err = call(ctx, PIDGetPowerSupply, req, resp)) {
    return std::unexpected(err);
  }
  // A false result is not an error: the readings are converted as they are.
  return powerSupplyFromProto(resp);
}

base::Result<std::vector<Reading>> CardClient::Smoke(const base::Context& ctx) {
  gen::GetSlaveShareRequest req;
  req.set_address(opts_.Address);
  gen::GetSlaveShareResponse resp;
  if (base::Error err = call(ctx, PIDGetSlaveShare, req, resp)) {
    return std::unexpected(err);
  }
  std::vector<Reading> out;
  out.reserve(static_cast<std::size_t>(resp.smog_size()));
  // The loop consults no validity flag: each value is passed on as it came, negative ones too, and
  // marked valid. No values give an empty vector, not an error.
  for (float v : resp.smog()) out.push_back(Reading{v, true});
  return out;
}

base::Error CardClient::SetPowerRelay(const base::Context& ctx, bool closed, bool manual) {
  gen::SetPowerRelayDriveStatusRequest req;
  req.set_status(closed);
  req.set_is_manual(manual);
  gen::SetPowerRelayDriveStatusResponse resp;
  if (base::Error err = call(ctx, PIDSetPowerRelayDriveStatus, req, resp)) return err;
  // An absent result does not get this far, because the exchange already fails to decode such a
  // response. False here is therefore the card's own refusal.
  if (!resp.result()) return refused(base::newError("RE300 rejected POWER relay command"));
  return {};
}

base::Error CardClient::SetHeaterRelay(const base::Context& ctx, bool closed, bool manual) {
  gen::SetHeaterRelayDriveStatusRequest req;
  req.set_status(closed);
  req.set_is_manual(manual);
  gen::SetHeaterRelayDriveStatusResponse resp;
  if (base::Error err = call(ctx, PIDSetHeaterRelayDriveStatus, req, resp)) return err;
  if (!resp.result()) return refused(base::newError("RE300 rejected HEATER relay command"));
  return {};
}

base::Error CardClient::SetFanDebugSpeed(const base::Context& ctx, std::int32_t channel,
                                         std::int32_t percent) {
  // The channel is checked before the speed, so channel 5 with speed 500 reports the channel.
  if (channel < 0 || channel > 1) {
    return base::newError(fmt::format("fan channel {} is outside 0..1", channel));
  }
  if (percent < 0 || percent > 100) {
    return base::newError(fmt::format("fan speed {} is outside 0..100 percent", percent));
  }
  gen::DebugSetFanSpeedRequest req;
  req.set_ch(channel);
  req.set_speed(percent);
  gen::DebugSetFanSpeedResponse resp;
  if (base::Error err = call(ctx, PIDDebugSetFanSpeed, req, resp)) return err;
  // result is optional here: an absent one reads as its default, accepted.
  if (!resp.result()) return ErrFanCommandRejected;
  return {};
}

base::Error CardClient::DiagnosticRead(const base::Context& ctx, std::int32_t pid,
                                       const google::protobuf::MessageLite& req,
                                       google::protobuf::MessageLite& resp) {
  // Only the number decides. The actuator commands, such as 69 for the power relay, are refused
  // here and remain reachable only through their own methods.
  if (!diagnosticReadOnlyPIDs.contains(pid)) {
    return base::newError(
        fmt::format("PID {} is not in the read-only diagnostic allowlist", pid));
  }
  return call(ctx, pid, req, resp);
}

}  // namespace re300
