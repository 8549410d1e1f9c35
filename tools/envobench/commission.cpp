/*
 * Checks a controller card step by step and writes the outcome as a JSON and an HTML report.
 * parseCommission turns the command line into options with the selected steps; run() then walks
 * commissionSteps in order, has runStep carry out the selected ones and records a verdict and
 * figures for each. Steps that move a relay or a fan do it inside runInSession, with a hand-back
 * plan prepared first. The card step stores the relay states and fan speeds that later steps
 * compare with. An interruption or a lost card, once noted by a step, turns the remaining selected
 * steps into "not run".
 */
#include "tools/envobench/commission.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "internal/base/context.h"
#include "internal/base/flags.h"
#include "internal/base/number_form.h"
#include "internal/base/progress_line.h"
#include "internal/base/signals.h"
#include "internal/config/config.h"
#include "internal/opening/opening.h"
#include "internal/re300/client.h"
#include "internal/re300/command_ids.h"
#include "internal/re300/reach.h"
#include "proto/re300/re300.pb.h"
#include "tools/envobench/common_flags.h"
#include "tools/envobench/commission_html.h"
#include "tools/envobench/commission_report.h"
#include "tools/envobench/dispatch.h"
#include "tools/envobench/fan_check.h"
#include "tools/envobench/fan_judge.h"
#include "tools/envobench/fan_sweep.h"
#include "tools/envobench/format.h"
#include "tools/envobench/hand_back_record.h"
#include "tools/envobench/relay_temporary.h"

namespace envobench {

namespace {

using namespace std::chrono_literals;
namespace gen = com::protobuf::gen;

// How long the relays are given to come back to their states before the run
// (the card's automatic control acts once per period, 1 s by default), and
// how often they are read meanwhile.
constexpr base::Duration relaysBackWindow = 2s;
constexpr base::Duration rereadPause = 250ms;
// The pause between two readings in a person's step, and so about the longest that a press of
// Enter goes unnoticed there, apart from the time of the read itself.
constexpr base::Duration inputPoll = 250ms;
// How long the fan curve's first step waits at most for the fans to come
// down from a test speed.
constexpr base::Duration comeDownLimit = 15s;

// Whether some fan's speed fell from before to after by more than the
// curve's noise tolerance.
bool stillFalling(const re300::Status& before, const re300::Status& after) {
  // Compares only the fans present in both readings, so a shorter list is no error; with no fans
  // in common nothing is falling.
  for (std::size_t i = 0; i < before.FanSpeed.size() && i < after.FanSpeed.size(); ++i) {
    const float was = before.FanSpeed[i].Value;
    // The tolerance is the larger of a fixed speed and a share of the earlier speed, so it grows
    // for fast fans. A rise makes the difference negative and never counts.
    if (was - after.FanSpeed[i].Value > std::max(curveNoiseRPM, curveNoiseShare * was)) return true;
  }
  return false;
}

std::string joinNames(std::span<const std::string_view> names) {
  std::string s;
  for (std::string_view n : names) s += (s.empty() ? "" : ", ") + std::string(n);
  return s;
}

// Splits a comma-separated list and accepts only known step names, compared exactly: spaces are
// not trimmed. An empty piece is an unknown step too, so "door," is refused.
base::Result<std::vector<std::string>> namesOf(const std::string& list) {
  std::vector<std::string> names;
  std::size_t from = 0;
  while (from <= list.size()) {
    // With no further comma the piece runs to the end of the list, and from then becomes size + 1,
    // which ends the loop.
    const std::size_t comma = std::min(list.find(',', from), list.size());
    const std::string name = list.substr(from, comma - from);
    if (std::find(commissionSteps.begin(), commissionSteps.end(), name) == commissionSteps.end()) {
      return std::unexpected(
          base::newError(fmt::format("unknown step \"{}\" (steps: {})", name, joinNames(commissionSteps))));
    }
    names.push_back(name);
    from = comma + 1;
  }
  return names;
}

// A file can be made in dir (and is removed again).
base::Error checkWritable(const std::string& dir) {
  // mkstemp writes the generated name over the X's, so the path has to be a modifiable string;
  // unlink later needs that changed name.
  std::string probe = (std::filesystem::path(dir) / ".envobench-commission.XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return base::newError(fmt::format("-report {}: cannot write there: {}", dir, std::strerror(errno)));
  ::close(fd);
  ::unlink(probe.c_str());
  return base::Error();
}

// The first broken rule is the one reported, and -confirm comes before the durations. All limits
// are inclusive: a hold of exactly 1s or 1m passes.
base::Error checkCommission(const CommissionOptions& o) {
  if (!o.confirm) return base::newError("-confirm is required");
  if (o.hold < 1s || o.hold > 1min) return base::newError("-hold must be between 1s and 1m");
  if (o.settle < 500ms || o.settle > 1min) return base::newError("-settle must be between 500ms and 1m");
  if (o.inputWait < 1s || o.inputWait > 10min) return base::newError("-input-wait must be between 1s and 10m");
  return base::Error();
}


// Two digits for each byte, so leading zeros stay: the bytes 0a and ff give "0aff".
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  for (std::uint8_t b : bytes) s += fmt::format("{:02x}", b);
  return s;
}

std::string hostName() {
  // The buffer starts zeroed and its last byte is kept out of the call, so a name cut short is
  // still terminated. A failure gives an empty name and does not stop the run.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

// What a step ended with.
struct StepEnd {
  Verdict verdict = Verdict::passed;
  std::string figures;
};

StepEnd passed(std::string figures) { return {Verdict::passed, std::move(figures)}; }
StepEnd failed(std::string figures) { return {Verdict::failed, std::move(figures)}; }

// A person's step: what to ask, how to ask for the way back, which input.
struct PersonStep {
  // name is what runStep matches, and input is what inputValue reads; the two differ for the light
  // step, whose input is "luminance".
  std::string_view name;
  std::string_view ask;
  std::string_view askBack;
  std::string_view input;
};

// runStep finds these steps by name, so a name here must be spelled as in commissionSteps. The
// input "luminance" also selects the rule that the value has to drop, where the others need only
// change.
constexpr std::array<PersonStep, 5> personSteps = {{
    {"door", "Open the door", "Close the door", "door"},
    {"glass", "Trip the glass-break sensor", "Reset the glass-break sensor", "glass"},
    {"rain", "Wet the rain sensor", "Dry the rain sensor", "rain"},
    {"external", "Switch the external control", "Switch the external control back", "external"},
    {"light", "Cover the light sensor", "Uncover the light sensor", "luminance"},
}};

// One commissioning run. The steps report through StepEnd, but they also share the flags and first
// readings below, so the order in which they run matters. An object serves a single run: nothing
// is reset.
class Commission {
 public:
  // Input steps need somebody who can answer, so standard input must be a terminal and -unattended
  // not given. Without a notice stream the notices go to the output.
  Commission(CommandRun& run, const CommissionOptions& o)
      : run_(run), o_(o), out_(run.output), notices_(run.notices != nullptr ? *run.notices : run.output),
        attended_(!o.unattended && base::isTerminal(STDIN_FILENO)) {}

  base::Error run();

 private:
  StepEnd runStep(std::string_view name);
  StepEnd cardStep();
  StepEnd relayStep(const std::string& relay);
  StepEnd fanStep(int fan);
  StepEnd curveStep();
  base::Error checkHandBack(ActuatorSession& session, std::int64_t fan, float driveBefore, std::int64_t percent);
  StepEnd personStep(const PersonStep& p);
  StepEnd probeStep();
  StepEnd finalStep();

  // Waits duration or until a stop signal (which it takes off, marking the
  // run interrupted); a countdown on a terminal. Whether it was interrupted.
  bool wait(base::Duration duration, std::string_view what);
  // A stop signal is pending: takes it off and marks the run interrupted.
  bool stopPending();
  // The end of an actuator session: its left-manual notice goes to the
  // notices at once.
  void noteSession(const Outcome& end);
  // Callers ignore the result and use this for its effect: it sets gone_, which keeps the later
  // steps from running.
  bool cardGone(const base::Error& err);
  // Read under a background context, so a stop signal does not cancel a reading half-way; signals
  // are picked up at the waits instead.
  base::Result<re300::Status> status() { return run_.card.client().Status(base::Context::background()); }
  base::Result<float> inputValue(std::string_view input);
  void say(std::string_view line);
  void writeReport();

  CommandRun& run_;
  // Refers to the caller's options, which must outlive this object. runCommission keeps both for
  // the length of run().
  const CommissionOptions& o_;
  std::ostream& out_;
  std::ostream& notices_;
  bool attended_;
  // The countdown of each wait, on a terminal only.
  base::ProgressLine progress_{STDOUT_FILENO, base::isTerminal(STDOUT_FILENO)};
  // Filled while the steps run, so a run that ends early still reports what was measured up to
  // then.
  CommissionReport report_;
  // The relay states read by the card step. Empty means that step did not get that far, and the
  // final step then has nothing to compare with.
  std::vector<float> relaysBefore_;
  // The card's status before any step moved a fan: the settled speeds that a
  // fan's test speed is judged against (a fan step right after another
  // starts with the fans still coming down).
  std::optional<re300::Status> settled_;
  // Set by any session that may have left an actuator under manual control and never cleared,
  // since a later good step does not undo that.
  bool leftManual_ = false;
  // Never cleared once set. wait() and stopPending() return it, so a stop seen by one step also
  // holds for whatever comes after.
  bool interrupted_ = false;
  bool gone_ = false;
  // Trouble with writing the report, kept apart from the card's verdicts and returned by run()
  // ahead of them.
  base::Error reportErr_;
};

void Commission::say(std::string_view line) {
  // The countdown has to go first, or the new line would be written onto the end of it.
  progress_.erase();
  out_ << line << '\n';
  out_.flush();
}

bool Commission::stopPending() {
  // The deadline is the present moment, so this only looks for a signal and does not wait for one.
  if (base::waitForStopSignal(base::Clock::now())) interrupted_ = true;
  return interrupted_;
}

// Sleeps in slices of at most a second, so the countdown is redrawn and a stop signal ends the
// wait early. The end is fixed at the start, so time spent drawing does not lengthen the wait.
bool Commission::wait(base::Duration duration, std::string_view what) {
  const auto end = base::Clock::now() + duration;
  while (true) {
    const auto now = base::Clock::now();
    if (now >= end) break;
    // Rounded up, so 3.2 seconds left shows as 4s and the countdown never shows 0s while time
    // remains.
    progress_.show(fmt::format("  {} {}s", what, std::chrono::ceil<std::chrono::seconds>(end - now).count()));
    if (base::waitForStopSignal(std::min(end, now + 1s))) {
      interrupted_ = true;
      break;
    }
  }
  progress_.erase();
  return interrupted_;
}

void Commission::noteSession(const Outcome& end) {
  // Only ever sets the flag; assigning the value directly would let a later clean session wipe out
  // an earlier warning.
  if (end.mayBeLeftManual) leftManual_ = true;
  if (!end.notice.empty()) {
    notices_ << "envobench: " << end.notice << '\n';
    notices_.flush();
  }
}

// The card no longer answers at all: the error says the link is gone and one
// more status read fails too.
bool Commission::cardGone(const base::Error& err) {
  const re300::Reach reach = re300::reachOf(err);
  // Other failures, such as an answer that reports an error, do not speak for a dead link and
  // leave the run going.
  if (reach != re300::Reach::notSent && reach != re300::Reach::linkLost) return false;
  // Asks for a new connection before the deciding read, so that a link that can be brought back is
  // not taken for a lost card.
  run_.card.reconnectNow();
  if (status()) return false;
  gone_ = true;
  return true;
}

StepEnd Commission::cardStep() {
  const base::Context bg = base::Context::background();
  auto info = run_.card.client().SystemInfo(bg);
  if (!info) {
    cardGone(info.error());
    return failed(base::wrap(info.error(), "read system info").text());
  }
  report_.cardName = info->DeviceName;
  report_.cardIdentity = hex(info->DeviceID);
  report_.parameterVersion = fmt::format("{}", info->Version);
  report_.compiled = (info->CompiledDate + " " + info->CompiledTime);
  // The name from the configuration has priority. Only when run() found none does the card's
  // identity take its place, and the report's file name is built from it.
  if (report_.totem.empty()) report_.totem = report_.cardIdentity;
  auto s = status();
  if (!s) {
    cardGone(s.error());
    return failed(base::wrap(s.error(), "read status").text());
  }
  // Stored before the readings are judged, so a flagged sensor fails this step but still leaves
  // later steps their values to compare with.
  relaysBefore_ = s->RelayDrive;
  settled_ = *s;
  std::vector<std::string> flagged;
  // Collects every flagged reading, not just the first, as name[index]. The default skipIndex of
  // -1 matches no index.
  const auto check = [&](std::string_view name, const std::vector<re300::Reading>& rs, int skipIndex = -1) {
    for (std::size_t i = 0; i < rs.size(); ++i) {
      if (static_cast<int>(i) != skipIndex && !rs[i].Valid) flagged.push_back(fmt::format("{}[{}]", name, i));
    }
  };
  // The DS18B20 (temperature channel 1) is judged by the probe step.
  check("temperature", s->Temperature, 1);
  check("humidity", s->Humidity);
  check("luminance", s->Luminance);
  check("brightness", s->Brightness);
  check("fan_speed", s->FanSpeed);
  check("vibration", s->Vibration);
  check("door", s->Door);
  check("glass", s->Glass);
  check("extern_control", s->ExternControl);
  const std::string who = fmt::format("{} {} version {} compiled {}", info->DeviceName, report_.cardIdentity,
                                      info->Version, report_.compiled);
  if (!flagged.empty()) {
    std::string names;
    for (const std::string& f : flagged) names += (names.empty() ? "" : ", ") + f;
    return failed(fmt::format("{}; flagged not valid: {}", who, names));
  }
  std::vector<float> rpm;
  for (const re300::Reading& r : s->FanSpeed) rpm.push_back(r.Value);
  return passed(fmt::format("{}; relays {}, fans {} rpm at {}%", who, base::listForm(s->RelayDrive),
                            base::listForm(rpm), base::listForm(s->FanPWM)));
}

// Puts the relay into the opposite of its present state for relayHold and hands it back, using the
// code of the relay-temporary command. The options are built here, so that command's flag parser
// is not involved.
StepEnd Commission::relayStep(const std::string& relay) {
  RelayTemporaryOptions ro;
  ro.relay = relay;
  ro.restoreAfter = o_.relayHold;
  ro.confirm = true;
  ro.confirmPowerCut = o_.confirmPowerCut;
  // relay-temporary's own test, its lines kept for the figures.
  std::ostringstream lines;
  // The braces matter: aggregate initialisation keeps a temporary bound to the context reference
  // alive as long as step, which parentheses would not do.
  CommandRun step{run_.card, lines, base::Context::background()};
  // Filled by the preparation and read by the test body and the figures, so it has to live outside
  // both lambdas.
  RelayTest test;
  bool prepared = false;
  const auto prepare = [&]() -> base::Result<HandBack> {
    // The test state is the other one than the relay's present state.
    auto s = status();
    if (!s) return std::unexpected(base::wrap(s.error(), "read initial status"));
    const int index = relay == "power" ? re300::RelayPowerIndex : re300::RelayHeaterIndex;
    // Checked before indexing, because the list comes from the card and may be shorter than the
    // relay's index.
    if (s->RelayDrive.size() <= static_cast<std::size_t>(index)) {
      return std::unexpected(base::newError(fmt::format("controller reports only {} relay states", s->RelayDrive.size())));
    }
    // Derived from a fresh reading: a relay found closed is tested open, and the other way round.
    // Testing the state it already has would prove nothing.
    ro.closed = !relayClosed(s->RelayDrive[static_cast<std::size_t>(index)]);
    auto plan = prepareRelayTemporary(step, ro, test);
    // Says whether test.initialClosed was really filled in. Without it, a failed preparation would
    // print a hand-back state that was never read.
    prepared = plan.has_value();
    return plan;
  };
  const Outcome end = runInSession(run_.card, notices_, *run_.info, prepare, [&](ActuatorSession& session) {
    // The session exists only once runInSession has armed it, so it is put into step here, before
    // the test uses it.
    step.session = &session;
    base::Error err = runRelayTemporary(step, ro, test);
    // The session may take the stop signal itself. Copying it into interrupted_ is what keeps the
    // following steps from starting.
    if (session.interrupted()) interrupted_ = true;
    return err;
  });
  noteSession(end);
  const std::string figures = prepared ? fmt::format("closed={} for {}, handed back to closed={}", ro.closed,
                                                     base::formatDuration(ro.restoreAfter), test.initialClosed)
                                       : std::string();
  if (end.err) {
    // An error ends the step as failed whatever was measured; the figures, when there are any, go
    // in front of it.
    cardGone(end.err);
    return failed((figures.empty() ? "" : figures + ": ") + end.err.text());
  }
  if (interrupted_) return failed(figures + ": interrupted");
  return passed(figures + ", both verified");
}

// After a fan's hand-back: the drive must leave the test speed (read again
// as fan_check reads), unless the drive before was the test speed, when
// nothing can be told. When it stays, the session doubts the hand-back.
base::Error Commission::checkHandBack(ActuatorSession& session, std::int64_t fan, float driveBefore,
                                      std::int64_t percent) {
  // Example: with a test speed equal to the drive before, the reading is the same whether the
  // hand-back worked or not, so no fault is claimed.
  if (driveShows(driveBefore, percent)) return base::Error();
  auto off = awaitFanOff(run_.card.client(), fan, percent);
  if (!off) return base::wrap(off.error(), "read status after the hand-back");
  if (!off->mismatch) return base::Error();
  // The command to hand back went through, yet the fan still shows the test speed. The session is
  // told, so that it does not count the fan as returned on the strength of the command alone.
  session.doubt();
  return base::wrap(off->mismatch, "the hand-back did not take");
}

// fan counts from 0 here. fanDrive, checkTurning and checkFollows take it as it is, while
// checkFanReported, awaitFanAt and checkHandBack take fan + 1.
StepEnd Commission::fanStep(int fan) {
  const auto channel = static_cast<std::int32_t>(fan);
  re300::BenchController& bench = run_.card.bench();
  std::optional<re300::Status> before;
  float driveBefore = 0;
  const auto prepare = [&]() -> base::Result<HandBack> {
    auto s = status();
    if (!s) return std::unexpected(base::wrap(s.error(), "read initial status"));
    // This check has to come before fanDrive is dereferenced below, which yields no value for a
    // fan that is not reported.
    if (base::Error err = checkFanReported(*s, fan + 1)) return std::unexpected(err);
    driveBefore = *fanDrive(*s, fan);
    // The status is moved only after the drive has been taken from it; the other order would read
    // from a moved-from object.
    before = std::move(*s);
    return HandBack{
        .send = [&bench, channel] { return bench.SetFanDebugSpeed(base::Context::background(), channel, 0); },
        .attempts = 2,
        .actuator = fmt::format("fan {}", fan + 1),
        .owed = {handback::OwedHandBack{.kind = handback::ActuatorKind::fan, .channel = channel}},
    };
  };
  std::string figures;
  // A verdict on the fan, kept apart from the session's errors: a fan that does not follow its
  // speed must still be handed back.
  base::Error judged;
  const Outcome end = runInSession(run_.card, notices_, *run_.info, prepare, [&](ActuatorSession& session) {
    if (base::Error err = bench.SetFanDebugSpeed(base::Context::background(), channel, fanTestSpeed)) {
      // A failed command may still have reached the card. Only when it surely did not act is the
      // hand-back given up; otherwise the session goes on owing it.
      if (re300::mayHaveActed(re300::reachOf(err))) {
        session.oweOneAtMost();
      } else {
        session.forgo();
      }
      return err;
    }
    // Returning here without calling handBack leaves the hand-back to the session, which got its
    // plan before this body ran.
    if (wait(o_.hold, fmt::format("fan {} at {}%:", fan + 1, fanTestSpeed))) return base::newError("interrupted");
    // The card may take a moment to show the drive (fan_check reads again).
    auto under = awaitFanAt(run_.card.client(), fan + 1, fanTestSpeed);
    if (!under) return base::wrap(under.error(), "read status under the test speed");
    const re300::Status& at = under->status;
    const auto speed = [&](const re300::Status& s) {
      return static_cast<std::size_t>(fan) < s.FanSpeed.size() ? base::shortForm(s.FanSpeed[static_cast<std::size_t>(fan)].Value)
                                                               : std::string("?");
    };
    // Written before the judgement, so a failed step still shows the measured drive and speed.
    figures = fmt::format("drive {}% -> {}%, speed {} -> {} rpm", base::shortForm(driveBefore),
                          fanDrive(at, fan) ? base::shortForm(*fanDrive(at, fan)) : std::string("?"),
                          speed(settled_ ? *settled_ : *before), speed(at));
    judged = under->mismatch;
    // The checks run from the most basic on, and the first failure is kept: drive reached, fan
    // turning, speed following. A later message would only blur the cause.
    if (!judged) judged = checkTurning(at, fan);
    // Falls back to this step's own first reading when the card step did not run. Right after
    // another fan step, that reading may include a fan still slowing down.
    if (!judged) judged = checkFollows(settled_ ? *settled_ : *before, at, fan);
    if (base::Error err = session.handBack()) return err;
    return checkHandBack(session, fan + 1, driveBefore, fanTestSpeed);
  });
  noteSession(end);
  // Errors of the session come before the judgement, since a fan that was not returned matters
  // more than one that turns badly.
  if (end.err) {
    cardGone(end.err);
    return failed((figures.empty() ? "" : figures + ": ") + end.err.text());
  }
  if (judged) return failed(figures + ": " + judged.text());
  return passed(figures + ", handed back");
}

// Drives the fans from 10% to 100% in ten steps, reads the status after each settle, and judges
// the whole curve only after the hand-back.
StepEnd Commission::curveStep() {
  re300::BenchController& bench = run_.card.bench();
  std::optional<re300::Status> before;
  const auto prepare = [&]() -> base::Result<HandBack> {
    auto s = status();
    if (!s) return std::unexpected(base::wrap(s.error(), "read initial status"));
    before = std::move(*s);
    return sweepHandBack(bench);
  };
  std::vector<SweepStep> sweep;
  // Taken before the session starts, so the seconds in the curve's rows include the preparation
  // and the waits, not just the time at each speed.
  const auto started = base::Clock::now();
  const Outcome end = runInSession(run_.card, notices_, *run_.info, prepare, [&](ActuatorSession& session) {
    for (int p = 10; p <= 100; p += 10) {
      if (base::Error err = bench.SetFanDebugSpeed(base::Context::background(), 0, p)) {
        // Only a first command that was never written leaves the card untouched. From 20% on an
        // earlier speed is in force, so the hand-back stays owed whatever the error.
        if (p == 10 && base::errorIs(err, re300::ErrNotWritten)) session.forgo();
        return base::wrap(err, fmt::format("set global fan speed {}%", p));
      }
      if (wait(o_.settle, fmt::format("fans at {}%:", p))) return base::newError("interrupted");
      auto s = status();
      if (!s) return base::wrap(s.error(), fmt::format("read status at {}%", p));
      // The first step also waits for the fans to come down from an earlier
      // test speed: until no speed falls by more than the noise in a settle.
      for (const auto by = base::Clock::now() + comeDownLimit; p == 10 && base::Clock::now() < by;) {
        if (wait(o_.settle, "fans coming down:")) return base::newError("interrupted");
        auto next = status();
        if (!next) return base::wrap(next.error(), fmt::format("read status at {}%", p));
        const bool falling = stillFalling(*s, *next);
        // The newer reading replaces the old one before the loop may end, so the 10% row holds the
        // settled speeds.
        s = std::move(next);
        if (!falling) break;
      }
      CurveRow row{p, std::chrono::duration<double>(base::Clock::now() - started).count(), {}, {}};
      // Two columns in each row whatever the card reports; a fan without a reading gets an empty
      // value, not a zero.
      for (int f = 0; f < 2; ++f) {
        row.drive.push_back(fanDrive(*s, f));
        row.rpm.push_back(static_cast<std::size_t>(f) < s->FanSpeed.size()
                              ? std::optional<float>(s->FanSpeed[static_cast<std::size_t>(f)].Value)
                              : std::nullopt);
      }
      // Added step by step, so a sweep that breaks off at 50% leaves its rows up to 40% in the
      // report.
      report_.curve.push_back(std::move(row));
      sweep.push_back({p, std::move(*s)});
    }
    if (base::Error err = session.handBack()) return err;
    // After the last step the drive should have left 100%. The first fan alone is looked at, and
    // one that was not reported before counts as 0%.
    return checkHandBack(session, 1, fanDrive(*before, 0).value_or(0), 100);
  });
  noteSession(end);
  const std::string figures = fmt::format("{} steps from 10% to 100%", sweep.size());
  // No first reading means the preparation failed before the sweep began, so a count of steps
  // would say nothing.
  if (end.err && !before) {
    cardGone(end.err);
    return failed(end.err.text());
  }
  if (end.err) {
    cardGone(end.err);
    return failed(figures + ": " + end.err.text());
  }
  std::string faults;
  // Judges only the fans the card reported before the sweep, two at most, and collects the faults
  // of both.
  for (int f = 0; before && f < static_cast<int>(before->FanPWM.size()) && f < 2; ++f) {
    if (base::Error err = checkCurve(sweep, f)) faults += (faults.empty() ? "" : "; ") + err.text();
  }
  if (!faults.empty()) return failed(figures + ": " + faults);
  return passed(figures + ", every fan rising");
}

// Reads one input fresh from the card. Any name without a branch of its own falls through to the
// rain reading at the end, so a new input needs a branch above it.
base::Result<float> Commission::inputValue(std::string_view input) {
  auto s = status();
  if (!s) return std::unexpected(s.error());
  // An input the card does not report reads as 0, which a person's step will then see as a value
  // that does not change.
  const auto first = [](const std::vector<re300::Reading>& rs) { return rs.empty() ? 0.0f : rs.front().Value; };
  if (input == "door") return first(s->Door);
  if (input == "glass") return first(s->Glass);
  if (input == "external") return first(s->ExternControl);
  if (input == "luminance") return first(s->Luminance);
  // Rain is fetched through the diagnostics interface, not from the status, and a client may not
  // offer one.
  re300::ReadOnlyDiagnosticCaller* diag = run_.card.diagnostics();
  if (diag == nullptr) return std::unexpected(base::newError("RE300 client does not expose read-only diagnostics"));
  gen::GetSlaveShareRequest req;
  req.set_address(0);
  gen::GetSlaveShareResponse share;
  if (base::Error err = diag->DiagnosticRead(base::Context::background(), re300::PIDGetSlaveShare, req, share)) {
    return std::unexpected(err);
  }
  return share.rain().empty() ? 0.0f : share.rain(0);
}

StepEnd Commission::personStep(const PersonStep& p) {
  // Not a failure: with nobody to act, nothing can be said about the sensor, so the verdict is
  // "not checked".
  if (!attended_) {
    return {Verdict::notChecked, o_.unattended ? "-unattended: nobody to act on it" : "no terminal: nobody to act on it"};
  }
  auto start = inputValue(p.input);
  if (!start) {
    cardGone(start.error());
    return failed(start.error().text());
  }
  const float baseline = *start;
  // Waits for the input to change from `from` (for the light sensor, to drop
  // clearly); the value it changed to, or nothing (skipped, time up,
  // interrupted, or a read failed: error set).
  base::Error readErr;
  bool skipped = false;
  // An empty result has several causes, told apart only by readErr, skipped and interrupted_.
  // Callers must look at those first and take what remains as time up.
  const auto watch = [&](std::string_view ask, float from, bool drop) -> std::optional<float> {
    say(fmt::format("{} (Enter skips; {} to wait)", ask, base::formatDuration(o_.inputWait)));
    const auto end = base::Clock::now() + o_.inputWait;
    while (base::Clock::now() < end) {
      // A timeout of 0 makes this a mere look at the terminal, so the loop goes on reading the
      // input.
      pollfd in{STDIN_FILENO, POLLIN, 0};
      if (::poll(&in, 1, 0) > 0) {
        // Takes the typed line off the terminal; left there, it would skip the next person's step
        // as well.
        char buf[256];
        (void)!::read(STDIN_FILENO, buf, sizeof buf);
        skipped = true;
        return std::nullopt;
      }
      auto v = inputValue(p.input);
      if (!v) {
        readErr = v.error();
        return std::nullopt;
      }
      // Example for the light sensor: if lightDropShare were 0.5, a start of 200 would need 100 or
      // less. Small changes of daylight therefore do not count, while for the other inputs any
      // difference does.
      const bool changed = drop ? *v <= from * lightDropShare : *v != from;
      if (changed) {
        report_.transitions.push_back({std::string(p.name), std::string(p.input), base::shortForm(from),
                                       base::shortForm(*v), std::chrono::system_clock::now()});
        return *v;
      }
      progress_.show(fmt::format("  watching {}: {} ({}s)", p.input, base::shortForm(*v),
                                 std::chrono::ceil<std::chrono::seconds>(end - base::Clock::now()).count()));
      // Serves as the pause between readings too, so a stop signal ends the step without waiting
      // for the next one.
      if (base::waitForStopSignal(base::Clock::now() + inputPoll)) {
        interrupted_ = true;
        return std::nullopt;
      }
    }
    return std::nullopt;
  };
  const bool light = p.input == "luminance";
  const auto changed = watch(p.ask, baseline, light);
  progress_.erase();
  if (readErr) {
    cardGone(readErr);
    return failed(readErr.text());
  }
  if (skipped) return {Verdict::notChecked, "skipped at the terminal"};
  if (interrupted_) return {Verdict::notChecked, "interrupted"};
  if (!changed) {
    return failed(fmt::format("{} stayed {} for {}", p.input, base::shortForm(baseline),
                              base::formatDuration(o_.inputWait)));
  }
  // The way back: the input returns from where it went.
  const auto back = watch(p.askBack, *changed, false);
  progress_.erase();
  if (readErr) {
    cardGone(readErr);
    return failed(readErr.text());
  }
  const std::string went = fmt::format("{} {} -> {}", p.input, base::shortForm(baseline), base::shortForm(*changed));
  if (skipped) return {Verdict::notChecked, went + ", the way back skipped at the terminal"};
  if (interrupted_) return {Verdict::notChecked, went + ", interrupted"};
  if (!back) return failed(fmt::format("{}, and stayed there for {}", went, base::formatDuration(o_.inputWait)));
  return passed(fmt::format("{} -> {}", went, base::shortForm(*back)));
}

// Judges the temperature channel that the card step leaves out. It needs the raw diagnostic
// answer, so a client without that interface fails the step.
StepEnd Commission::probeStep() {
  re300::ReadOnlyDiagnosticCaller* diag = run_.card.diagnostics();
  if (diag == nullptr) return failed("RE300 client does not expose read-only diagnostics");
  gen::GetControlCardStatusRequest req;
  gen::GetControlCardStatusResponse resp;
  if (base::Error err = diag->DiagnosticRead(base::Context::background(), re300::PIDGetControlCardStatus, req, resp)) {
    cardGone(err);
    return failed(base::wrap(err, "read status").text());
  }
  // The element at index 1 is read right below, and reading a repeated field past its end is not
  // allowed.
  if (resp.temperature_sensor_size() < 2) return failed("DS18B20 (temperature channel 1) not reported");
  const float t = resp.temperature_sensor(1);
  const bool flagged = resp.temperature_valid_size() < 2 || resp.temperature_valid(1);
  const std::string figure = fmt::format("DS18B20 {} °C", base::shortForm(t));
  if (flagged) return failed(figure + ", flagged not valid");
  // This value and the next are compared exactly and before the range, so that the message names
  // the cause and not just a temperature out of bounds.
  if (t == -20.0f) return failed(figure + ": the card's no-sensor value");
  if (t == 85.0f) return failed(figure + ": the probe's power-on value, never converted");
  // Written as a negated "inside" test, so that a reading that is not a number fails as well; two
  // "outside" comparisons would both be false for it.
  if (!(t >= probeMin && t <= probeMax)) {
    return failed(fmt::format("{}, outside {} to {} °C", figure, base::shortForm(probeMin), base::shortForm(probeMax)));
  }
  return passed(fmt::format("{}, within {} to {} °C", figure, base::shortForm(probeMin), base::shortForm(probeMax)));
}

StepEnd Commission::finalStep() {
  // Comes before any reading: relays that look right do not make up for an actuator that may still
  // be under manual control.
  if (leftManual_) return failed("a step left an actuator that may still be under manual control");
  auto s = status();
  if (!s) {
    cardGone(s.error());
    return failed(base::wrap(s.error(), "read status").text());
  }
  // Without the card step's states there is nothing to compare, so the step passes on the
  // sessions' word and just shows the relays.
  if (relaysBefore_.empty()) return passed(fmt::format("no actuator left manual; relays {}", base::listForm(s->RelayDrive)));
  // The card's automatic control may take a period to put a relay back.
  const auto by = base::Clock::now() + relaysBackWindow;
  // Reads at once and then about every 250ms for up to 2s, and stops as soon as the states match
  // exactly.
  while (s->RelayDrive != relaysBefore_ && base::Clock::now() < by) {
    base::sleepFor(rereadPause);
    auto again = status();
    // A failed reading in between is passed over; the last good one stays and the loop tries again
    // until the time is up.
    if (again) s = std::move(again);
  }
  if (s->RelayDrive != relaysBefore_) {
    return failed(fmt::format("relays {}, before the run {}", base::listForm(s->RelayDrive), base::listForm(relaysBefore_)));
  }
  return passed(fmt::format("no actuator left manual; relays {} as before the run", base::listForm(s->RelayDrive)));
}

// Maps a name from commissionSteps to its code. A step added to that list needs a branch here or
// an entry in personSteps, or it ends as an unknown step.
StepEnd Commission::runStep(std::string_view name) {
  if (name == "card") return cardStep();
  if (name == "heater") return relayStep("heater");
  if (name == "power") {
    // Skipped, not failed: leaving POWER alone without the extra confirmation is a choice of
    // whoever runs it.
    if (!o_.confirmPowerCut) return {Verdict::skipped, "needs -confirm-power-cut: opening POWER blanks the screen"};
    return relayStep("power");
  }
  if (name == "fan1") return fanStep(0);
  if (name == "fan2") return fanStep(1);
  if (name == "fan-curve") return curveStep();
  if (name == "probe") return probeStep();
  if (name == "final") return finalStep();
  for (const PersonStep& p : personSteps) {
    if (p.name == name) return personStep(p);
  }
  return failed("unknown step");
}

// Writes text to path through a temporary file renamed into place, so no
// half report is ever seen; the error says which file failed.
base::Error writeWhole(const std::filesystem::path& path, const std::string& text) {
  // Kept in the same directory as the target, because a rename replaces a file in one go only
  // within one file system.
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    std::ofstream f(temp);
    f << text;
    // Pushes the text out before the stream is tested, so a full disk shows here. The inner block
    // then closes the file before it is renamed.
    f.flush();
    if (!f) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return base::newError(fmt::format("write {}: failed", temp.string()));
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) return base::newError(fmt::format("write {}: {}", path.string(), ec.message()));
  return base::Error();
}

// Writes the JSON first and the HTML after it, both under one stem. Neither depends on the other's
// success: a failure is noted in reportErr_ and the next is still tried.
void Commission::writeReport() {
  const std::filesystem::path dir(o_.reportDir);
  const std::string stem = reportStem(report_.totem, report_.start);
  const std::filesystem::path json = dir / (stem + ".json");
  if (base::Error err = writeWhole(json, reportJSON(report_))) {
    reportErr_ = err;
  } else {
    say(fmt::format("report: {}", json.string()));
  }
  const std::string tmplPath = reportTemplatePath();
  std::ifstream in(tmplPath);
  std::stringstream tmpl;
  tmpl << in.rdbuf();
  // The JSON report is already written at this point, so a missing template costs only the HTML
  // page, though the command still ends in an error.
  if (tmplPath.empty() || !in) {
    reportErr_ = base::join(reportErr_, base::newError(fmt::format("HTML report: template {} not found beside the program",
                                                                  reportTemplateName)));
    return;
  }
  const std::filesystem::path html = dir / (stem + ".html");
  if (base::Error err = writeWhole(html, reportHTML(report_, tmpl.str()))) {
    reportErr_ = base::join(reportErr_, err);
  } else {
    say(fmt::format("report: {}", html.string()));
  }
}

// Goes through the full list of steps, not just the selected ones, so that the report has an entry
// for each and says why it did not run.
base::Error Commission::run() {
  // Held for the whole run: a stop signal between steps ends it in order.
  base::SignalHold hold;
  report_.version = ENVOBENCH_VERSION;
  report_.host = hostName();
  // A configuration that cannot be read here is no error; the name stays empty and the card step
  // fills in the identity.
  if (auto cfg = opening::loadConfig(o_.configPath)) report_.totem = cfg->TotemID;
  report_.start = std::chrono::system_clock::now();
  const std::size_t total = commissionSteps.size();
  const std::string leftOut = o_.only.empty() ? "left out by -skip" : "not named by -only";
  for (std::size_t i = 0; i < total; ++i) {
    // Entered as skipped before anything else is decided, so a step that is not selected needs no
    // further change.
    report_.steps.push_back(StepResult{std::string(commissionSteps[i]), Verdict::skipped, leftOut});
    // This reference holds only until the next push_back, which may move the entries. No step may
    // add to report_.steps while it runs.
    StepResult& r = report_.steps.back();
    // Captures r by reference, so each call prints the verdict and figures as they stand at that
    // moment.
    const auto verdictLine = [&] {
      say(fmt::format("[{}/{}] {}: {}: {}", i + 1, total, r.name, verdictName(r.verdict), r.figures));
    };
    if (std::find(o_.selected.begin(), o_.selected.end(), r.name) == o_.selected.end()) {
      verdictLine();
      continue;
    }
    // stopPending is asked last and catches a signal that arrived between two steps. The final
    // step falls under this rule as well, so it does not run after an interruption.
    if (interrupted_ || gone_ || stopPending()) {
      r.verdict = Verdict::notRun;
      // An interruption takes priority when the card is gone too; the closing reason and the
      // returned error below keep the same order.
      r.figures = interrupted_ ? "interrupted" : "the card stopped answering";
      verdictLine();
      continue;
    }
    say(fmt::format("[{}/{}] {}", i + 1, total, r.name));
    r.start = std::chrono::system_clock::now();
    StepEnd end = runStep(r.name);
    r.end = std::chrono::system_clock::now();
    r.verdict = end.verdict;
    r.figures = std::move(end.figures);
    verdictLine();
  }
  // One more look, for a signal that came during the last step or after it; otherwise the report
  // would call the run complete.
  stopPending();
  report_.interrupted = interrupted_;
  if (interrupted_) {
    report_.stopped = "interrupted";
  } else if (gone_) {
    report_.stopped = "the card stopped answering";
  }
  report_.end = std::chrono::system_clock::now();
  // Worked out once the steps, the interruption and the end are recorded, and before writing,
  // because the report contains it. Trouble with the files therefore does not show in this figure.
  report_.exitStatus = commissionExitStatus(report_);
  say(closingLine(report_));
  writeReport();
  // The program lets any signal still held take its effect once the result
  // is reported.
  hold.handOver();
  // A report that could not be written is an error even when every step passed, since the report
  // is what the run is for.
  if (reportErr_) return reportErr_;
  if (report_.exitStatus == 0) return base::Error();
  if (interrupted_) return base::newError("commission interrupted");
  if (gone_) return base::newError("commission: the card stopped answering");
  return base::newError("commission: not every step passed");
}

}  // namespace

// Gives the steps in the order of commissionSteps, whatever order the flags named them in, and
// each once even if it was repeated. With neither flag all steps are selected.
base::Result<std::vector<std::string>> selectSteps(const std::string& only, const std::string& skip) {
  // Refused even if the two lists would agree, so there is no rule to remember about which of them
  // wins.
  if (!only.empty() && !skip.empty()) return std::unexpected(base::newError("-only and -skip exclude each other"));
  std::vector<std::string> selected;
  if (!only.empty()) {
    auto names = namesOf(only);
    if (!names) return std::unexpected(names.error());
    for (std::string_view s : commissionSteps) {
      if (std::find(names->begin(), names->end(), s) != names->end()) selected.emplace_back(s);
    }
    return selected;
  }
  std::vector<std::string> skipped;
  // The list is split only when it is not empty, because namesOf would take an empty one for an
  // unknown step.
  if (!skip.empty()) {
    auto names = namesOf(skip);
    if (!names) return std::unexpected(names.error());
    skipped = std::move(*names);
  }
  // Skipping every step is accepted: the selection is then empty, and run() reports each step as
  // skipped.
  for (std::string_view s : commissionSteps) {
    if (std::find(skipped.begin(), skipped.end(), s) == skipped.end()) selected.emplace_back(s);
  }
  return selected;
}

// The dispatcher parses before it opens the card, so whatever is refused here has not moved a
// relay or a fan.
base::Result<CommissionOptions> parseCommissionFlags(const std::vector<std::string>& args) {
  base::FlagSet fs("commission");
  auto common = addCommon(fs);
  CommissionOptions o;
  fs.boolVar(&o.confirm, "confirm", "confirm the actuator tests");
  fs.boolVar(&o.confirmPowerCut, "confirm-power-cut", "also test POWER (blanks the screen)");
  fs.boolVar(&o.unattended, "unattended", "no person at the terminal: the input steps are not checked");
  fs.stringVar(&o.reportDir, "report", "directory of the report");
  fs.stringVar(&o.only, "only", "comma-separated steps to run");
  fs.stringVar(&o.skip, "skip", "comma-separated steps to leave out");
  fs.durationVar(&o.hold, "hold", "how long a fan holds its test speed (1s..1m)");
  fs.durationVar(&o.settle, "settle", "settle of each fan curve step (500ms..1m)");
  fs.durationVar(&o.inputWait, "input-wait", "how long an input step waits (1s..10m)");
  if (base::Error err = parseCommandLine(fs, args)) return std::unexpected(err);
  // Runs on plain values first; the step names come next, and the directory, which has to be
  // touched, last.
  if (base::Error err = checkCommission(o)) return std::unexpected(err);
  auto selected = selectSteps(o.only, o.skip);
  if (!selected) return std::unexpected(selected.error());
  o.selected = std::move(*selected);
  // Tried out now, so that a directory that cannot be written is found before the tests and not
  // after minutes of them.
  if (base::Error err = checkWritable(o.reportDir)) return std::unexpected(err);
  o.configPath = common->configPath;
  return o;
}

base::Error runCommission(CommandRun& run, const CommissionOptions& o) {
  // The dispatcher gives these two to steps commands only. The sessions dereference info without a
  // check of their own, so a wrong kind in the command table has to be stopped here.
  if (run.notices == nullptr || run.info == nullptr) return base::newError("commission run without its sessions' notices");
  Commission c(run, o);
  return c.run();
}

// The body keeps its own copy of the options, which is what the Commission object refers to while
// it runs.
base::Result<ParsedCommand> parseCommission(const std::vector<std::string>& args) {
  return parseCommand<CommissionOptions, parseCommissionFlags, runCommission>(args);
}

}  // namespace envobench
