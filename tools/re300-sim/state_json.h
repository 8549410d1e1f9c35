// The card's state as JSON, written at exit with -state so tests can check
// how the card was left:
//
//   {"relays":[{"index":0,"name":"HEATER","control":"manual","closed":true},
//              {"index":1,"name":"POWER","control":"automatic","closed":true}],
//    "fan_channels":[{"channel":0,"debug_speed":0},{"channel":1,"debug_speed":0}],
//    "fans":[{"index":0,"control":"automatic","debug_speed":0,"pwm":20,"rpm":600},...],
//    "requests":12,"vanished":false}
//
// A fan's control is "debug" while a debug speed drives it (its own channel's
// or, for the second fan, the global one of channel 0), else "automatic".
#pragma once

#include <string>

#include "internal/base/error.h"
#include "tools/re300-sim/card.h"

namespace re300sim {

std::string stateJSON(const CardState& s, bool vanished);

// Writes stateJSON and a line feed to path, replacing the file.
base::Error writeStateFile(const std::string& path, const CardState& s, bool vanished);

}  // namespace re300sim
