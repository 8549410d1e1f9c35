#include "tools/re300-sim/state_json.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

namespace re300sim {

std::string stateJSON(const CardState& s, bool vanished) {
  std::string out = R"({"relays":[)";
  for (std::size_t i = 0; i < s.relays.size(); ++i) {
    const RelayState& r = s.relays[i];
    out += fmt::format(R"({}{{"index":{},"name":"{}","control":"{}","closed":{}}})", i ? "," : "", i, r.name,
                       controlName(r.control), r.closed);
  }
  out += R"(],"fan_channels":[)";
  for (std::size_t i = 0; i < s.channelDebugSpeed.size(); ++i) {
    out += fmt::format(R"({}{{"channel":{},"debug_speed":{}}})", i ? "," : "", i, s.channelDebugSpeed[i]);
  }
  out += R"(],"fans":[)";
  for (std::size_t i = 0; i < s.fans.size(); ++i) {
    const FanState& f = s.fans[i];
    out += fmt::format(R"({}{{"index":{},"control":"{}","debug_speed":{},"pwm":{},"rpm":{}}})", i ? "," : "", i,
                       f.debug ? "debug" : "automatic", f.debugSpeed, f.pwm, std::round(f.rpm));
  }
  out += fmt::format(R"(],"requests":{},"vanished":{}}})", s.requests, vanished);
  return out;
}

base::Error writeStateFile(const std::string& path, const CardState& s, bool vanished) {
  std::ofstream f(path, std::ios::trunc);
  f << stateJSON(s, vanished) << '\n';
  f.close();
  if (!f) return base::newError(fmt::format("write state file {}: {}", path, std::strerror(errno)));
  return base::Error();
}

}  // namespace re300sim
