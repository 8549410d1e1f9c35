// What the end-to-end tests of the actuator commands and watch-inputs expect
// to see, written once: the simulated card's request log line of each request
// the commands send, the lines a command prints around a hand-back, the
// relays' state when a test leaves them alone, and the usual heater test's
// arguments. A text the commands change is then changed here for every test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport::transcript {

// The card's request log, one request a line.
inline const std::string status = "67 answered";
// The card's identity, which an actuator command reads before anything else.
inline const std::string identity = "47 answered";
inline const std::string heaterManual = "71 is_manual=true status=true answered";
inline const std::string heaterBack = "71 is_manual=false status=false answered";

// A fan debug-speed request for fan 1 at percent, and how the card took it.
inline std::string speed(int percent, std::string_view outcome = "answered") {
  return "19 ch=0 speed=" + std::to_string(percent) + " " + std::string(outcome);
}

// The relays' final state when nothing was left under manual control.
inline const std::vector<std::string> untouched = {"HEATER automatic open", "POWER automatic closed"};

// Printed when a signal cuts the wait short.
inline const std::string interrupted = "Interrupted; restoring immediately.\n";

// The line of a hand-back that waits for a card it cannot reach, and the
// last line when the hand-back failed, for actuator ("the heater relay",
// "fan 1", "the fans").
inline std::string waitingLine(std::string_view actuator) {
  return "envobench: waiting up to 30s for the card to take back " + std::string(actuator) + "; Ctrl-C to give up\n";
}
// The line when the card then took it back.
inline std::string takenBackLine(std::string_view actuator) {
  return "envobench: the card took back " + std::string(actuator) + "\n";
}
inline std::string leftOutLine(std::string_view actuator) {
  return "envobench: " + std::string(actuator) +
         " may still be under manual control: run the test again once the card answers, or power-cycle the card\n";
}

// relay-temporary closing the heater relay for 1 s, and for 30 s (long enough
// for a signal to come first).
inline const std::vector<std::string> heaterClosed = {"-relay",   "heater",         "-closed",
                                                      "-confirm", "-restore-after", "1s"};
inline const std::vector<std::string> heaterClosedLong = {"-relay",   "heater",         "-closed",
                                                          "-confirm", "-restore-after", "30s"};

}  // namespace testsupport::transcript
