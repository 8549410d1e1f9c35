/*
 * Turns a snapshot of the card into one JSON object and saves it as a single line of text.
 * stateJSON only reads the state and builds the document in memory; writeStateFile streams that
 * text out and hands any stream failure back as an error value.
 */
#include "tools/re300-sim/state_json.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "internal/base/json.h"

namespace re300sim {

std::string stateJSON(const CardState& s, bool vanished) {
  using base::Json;
  Json relays = Json::array();
  // The index is the position in s.relays, so reordering that container renumbers the output.
  for (std::size_t i = 0; i < s.relays.size(); ++i) {
    const RelayState& r = s.relays[i];
    relays.push(Json::object()
                    .set("index", Json::natural(i))
                    .set("name", Json::text(r.name))
                    .set("control", Json::text(controlName(r.control)))
                    .set("closed", Json::boolean(r.closed)));
  }
  Json channels = Json::array();
  for (std::size_t i = 0; i < s.channelDebugSpeed.size(); ++i) {
    channels.push(
        Json::object().set("channel", Json::natural(i)).set("debug_speed", Json::integer(s.channelDebugSpeed[i])));
  }
  Json fans = Json::array();
  for (std::size_t i = 0; i < s.fans.size(); ++i) {
    const FanState& f = s.fans[i];
    // The rpm is rounded to a whole number, halves away from zero: 599.5 is written as 600.
    fans.push(Json::object()
                  .set("index", Json::natural(i))
                  .set("control", Json::text(f.debug ? "debug" : "automatic"))
                  .set("debug_speed", Json::integer(f.debugSpeed))
                  .set("pwm", Json::integer(f.pwm))
                  .set("rpm", Json::integer(std::llround(f.rpm))));
  }
  return Json::object()
      .set("relays", std::move(relays))
      .set("fan_channels", std::move(channels))
      .set("fans", std::move(fans))
      .set("requests", Json::integer(s.requests))
      .set("vanished", Json::boolean(vanished))
      .dump();
}

base::Error writeStateFile(const std::string& path, const CardState& s, bool vanished) {
  std::ofstream f(path, std::ios::trunc);
  f << stateJSON(s, vanished) << '\n';
  // Closing flushes buffered output, so a late write failure still reaches the check below. A
  // failed open also leaves the stream failed, so one test covers open, write and close.
  f.close();
  if (!f) return base::newError(fmt::format("write state file {}: {}", path, std::strerror(errno)));
  return base::Error();
}

}  // namespace re300sim
