// status -json: the card's status as one JSON object for scripts, described
// by docs/status.schema.json: the relays by name, the fans with their speed
// and drive and the units of both, the card's fault flags with what they
// mean, when the status was read, the port it was read from and the
// program's version. Members keep a fixed order.
#pragma once

#include <ostream>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/opening/link.h"
#include "internal/re300/types.h"
#include "proto/re300/re300.pb.h"

namespace envobench {

// What the fault flags mean, as the object states it.
inline constexpr std::string_view faultFlagsMeaning = "true marks the card's reading at that position not valid";

// The object of a status response read at the time of status.ReadAt from
// port; the readings as the client takes them (statusFromProto), the fault
// flags as the card sent them.
base::Json statusJson(const com::protobuf::gen::GetControlCardStatusResponse& response,
                      const re300::Status& status, std::string_view port);

// Reads the status of card once (the same status request as printStatus
// sends, kept whole for its fault flags) and prints its object on one line,
// with the port the card was read from. A failed read is returned unchanged
// and nothing is printed.
base::Error printStatusJson(const base::Context& ctx, const opening::Link& card, std::ostream& output);

}  // namespace envobench
