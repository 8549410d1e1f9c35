#include "tools/envobench/actuator_session.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_time.h"
#include "testing/signals.h"
#include "internal/re300/reach.h"
#include "internal/re300/serial_device.h"
#include "internal/re300/transport.h"

namespace envobench {
namespace {

using namespace std::chrono_literals;

// A hand-back that fails as often as told, then succeeds, counting its calls.
// Its failures are refusals by the card unless unwritten says they never
// reached the line.
struct HandBackScript {
  int failures = 0;
  bool unwritten = false;
  bool linkLost = false;  // the failures lose the link after the frame went out
  int calls = 0;
  base::Error operator()() {
    ++calls;
    if (calls > failures) return base::Error();
    if (linkLost) {
      return re300::linkLost(base::newError("restore heater relay: awaiting PID 72: read: Port has been closed"));
    }
    base::Error err = base::newError("restore heater relay: write PID 71: open serial port /dev/x: Serial port busy");
    return unwritten ? re300::notWritten(err) : base::newError("restore heater relay: refused");
  }
};

HandBack planFor(HandBackScript& script, int attempts) {
  return HandBack{.send = [&script] { return script(); }, .attempts = attempts, .actuator = "the heater relay"};
}

struct AttemptCase {
  std::string name;
  int attempts;        // the command's allowance
  int failures;        // how many attempts fail before one succeeds
  int commandsOwn;     // hand-backs the command itself makes before leaving
  int wantCalls;       // hand-back commands sent in all
  bool wantHandedBack;
};

std::ostream& operator<<(std::ostream& os, const AttemptCase& c) { return os << c.name; }

class ActuatorSessionAttempts : public ::testing::TestWithParam<AttemptCase> {};

TEST_P(ActuatorSessionAttempts, TheExitGuardMakesTheAttemptsThatAreLeft) {
  const AttemptCase& c = GetParam();
  HandBackScript script{.failures = c.failures};
  std::ostringstream notices;
  {
    ActuatorSession session(planFor(script, c.attempts), nullptr, notices);
    for (int i = 0; i < c.commandsOwn; ++i) base::ignoreError(session.handBack());
    const base::Error guard = session.finish();
    EXPECT_EQ(static_cast<bool>(guard), !c.wantHandedBack && c.wantCalls > c.commandsOwn);
    EXPECT_FALSE(session.finish()) << "idempotent";
    EXPECT_EQ(session.mayBeLeftManual(), !c.wantHandedBack);
    EXPECT_EQ(session.notice().empty(), c.wantHandedBack);
  }
  EXPECT_EQ(script.calls, c.wantCalls);
  EXPECT_EQ(notices.str(), "") << "refusals by the card are not waited out";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActuatorSessionAttempts,
    ::testing::Values(
        // The temporary tests: the restore and the exit guard's.
        AttemptCase{"RestoreSucceedsGuardIdle", 2, 0, 1, 1, true},
        AttemptCase{"RestoreFailsGuardRetries", 2, 1, 1, 2, true},
        AttemptCase{"BothFail", 2, 5, 1, 2, false},
        AttemptCase{"CommandFailedGuardAlone", 2, 0, 0, 1, true},
        // The sweep: one attempt whatever happens.
        AttemptCase{"SweepRestoreFailsNotRepeated", 1, 1, 1, 1, false},
        AttemptCase{"SweepGuardAlone", 1, 1, 0, 1, false},
        AttemptCase{"SweepRestoredTwiceAsked", 1, 0, 3, 1, true}),
    [](const ::testing::TestParamInfo<AttemptCase>& info) { return info.param.name; });

// A first command that may or may not have reached the card owes one
// hand-back at most: the exit guard makes one attempt, however many the
// command allows, and a refused one is not repeated.
TEST(ActuatorSession, OweOneAtMostLeavesOneMoreAttempt) {
  const struct {
    const char* name;
    int attempts;     // the command's allowance
    int commandsOwn;  // hand-backs the command made before owing one at most
    int failures;     // refused hand-backs before one is taken
    int wantCalls;
    bool wantHandedBack;
  } rows[] = {
      {"the hand-back refused", 2, 0, 1, 1, false},
      {"the hand-back taken", 2, 0, 0, 1, true},
      {"the sweep's single attempt", 1, 0, 1, 1, false},
      {"one more after the command's own", 3, 1, 5, 2, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    HandBackScript script{.failures = r.failures};
    std::ostringstream notices;
    {
      ActuatorSession session(planFor(script, r.attempts), nullptr, notices);
      for (int i = 0; i < r.commandsOwn; ++i) base::ignoreError(session.handBack());
      session.oweOneAtMost();
      EXPECT_EQ(static_cast<bool>(session.finish()), !r.wantHandedBack);
      EXPECT_EQ(session.mayBeLeftManual(), !r.wantHandedBack);
    }
    EXPECT_EQ(script.calls, r.wantCalls);
  }
  base::releaseHeldSignals();
}

TEST(ActuatorSession, OwesNothingAfterForgo) {
  HandBackScript script;
  std::ostringstream notices;
  {
    ActuatorSession forgone(planFor(script, 2), nullptr, notices);
    forgone.forgo();
    EXPECT_FALSE(forgone.finish());
    EXPECT_EQ(forgone.notice(), "");
  }
  EXPECT_EQ(script.calls, 0);
  base::releaseHeldSignals();
}

TEST(ActuatorSession, AnExceptionStillHandsBack) {
  HandBackScript script;
  std::ostringstream notices;
  try {
    ActuatorSession session(planFor(script, 2), nullptr, notices);
    throw std::runtime_error("thread could not start");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(script.calls, 1);
  base::releaseHeldSignals();
}

TEST(ActuatorSession, TheGuardReturnsItsErrorAndTheNoticeNamesTheActuator) {
  std::ostringstream notices;
  int sent = 0;
  ActuatorSession session(HandBack{.send = [&sent] { return ++sent, base::newError("restore heater relay: refused"); },
                         .attempts = 2,
                         .actuator = "the heater relay"}, nullptr, notices);
  EXPECT_EQ(session.handBack().text(), "restore heater relay: refused");
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(session.notice(), "") << "said only once the session is over";
  EXPECT_EQ(session.finish().text(), "restore heater relay: refused");
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(session.notice(),
            "the heater relay may still be under manual control: run the test again once the card answers, or "
            "power-cycle the card");
}

// A hand-back whose frame never reached the line (no port, port busy) is
// tried again until the card takes it: one waiting line, one attempt spent.
TEST(ActuatorSession, AnUnreachableCardIsTriedAgainUntilItAnswers) {
  HandBackScript script{.failures = 3, .unwritten = true};
  std::ostringstream notices;
  testsupport::FakeTime time;
  ActuatorSession session(planFor(script, 2), nullptr, notices, 1min, time);
  EXPECT_FALSE(session.handBack());
  EXPECT_EQ(script.calls, 4);
  EXPECT_EQ(time.waits, std::vector<base::Duration>(3, cardRetryPause)) << "a pause after each failure";
  EXPECT_EQ(notices.str(),
            "envobench: waiting up to 1m0s for the card to take back the heater relay; Ctrl-C to give up\n"
            "envobench: the card took back the heater relay\n");
  EXPECT_FALSE(session.finish());
  EXPECT_EQ(script.calls, 4) << "handed back: the exit guard sends nothing";
  EXPECT_FALSE(session.mayBeLeftManual());
  base::releaseHeldSignals();
}

// A link that went away after the frame went out (hang-up, end of file, an
// I/O error) may have delivered nothing: not one of the command's attempts,
// tried again as an unwritten one is. The sweep's single attempt too.
TEST(ActuatorSession, ALostLinkIsNotAnAttempt) {
  for (int attempts : {1, 2}) {
    HandBackScript script{.failures = 2, .linkLost = true};
    std::ostringstream notices;
    testsupport::FakeTime time;
    ActuatorSession session(planFor(script, attempts), nullptr, notices, 1min, time);
    EXPECT_FALSE(session.handBack());
    EXPECT_EQ(script.calls, 3);
    EXPECT_FALSE(session.finish());
    EXPECT_EQ(script.calls, 3) << "handed back: the exit guard sends nothing";
    EXPECT_EQ(session.notice(), "");
    EXPECT_TRUE(notices.str().ends_with("envobench: the card took back the heater relay\n")) << notices.str();
  }
  base::releaseHeldSignals();
}

// A check after the hand-back that finds the actuator elsewhere leaves the
// technician told that it may still be under manual control.
TEST(ActuatorSession, ADoubtedHandBackIsSaid) {
  HandBackScript script;
  std::ostringstream notices;
  ActuatorSession session(planFor(script, 2), nullptr, notices);
  EXPECT_FALSE(session.handBack());
  session.doubt();
  EXPECT_FALSE(session.finish());
  EXPECT_EQ(script.calls, 1) << "no second hand-back";
  EXPECT_TRUE(session.notice().starts_with("the heater relay may still be under manual control")) << session.notice();
  base::releaseHeldSignals();
}

// The whole window, paced: an attempt every cardRetryPause until the window
// is over, then one more that spends the attempt.
// The card refused the first command: the hand-back is still sent, and
// when the card refuses that too the actuator is not said to be under
// manual control.
TEST(ActuatorSession, NothingTakenIsNeverSaidToBeLeftManual) {
  HandBackScript script{.failures = 2};
  std::ostringstream notices;
  ActuatorSession session(planFor(script, 1), nullptr, notices);
  session.nothingTaken();
  EXPECT_EQ(session.finish().text(), "restore heater relay: refused");
  EXPECT_EQ(script.calls, 1);
  EXPECT_FALSE(session.mayBeLeftManual());
  EXPECT_EQ(session.notice(), "");
  base::releaseHeldSignals();
}

TEST(ActuatorSession, AnUnreachableCardIsGivenUpWhenTheWindowEnds) {
  HandBackScript script{.failures = 1000, .unwritten = true};
  std::ostringstream notices;
  testsupport::FakeTime time;
  const auto started = time.now();
  ActuatorSession session(planFor(script, 2), nullptr, notices, cardWindow, time);
  const base::Error err = session.handBack();
  EXPECT_TRUE(base::errorIs(err, re300::ErrNotWritten)) << err.text();
  const auto paces = static_cast<std::size_t>(cardWindow / cardRetryPause);
  EXPECT_EQ(time.waits, std::vector<base::Duration>(paces, cardRetryPause));
  EXPECT_EQ(time.now() - started, cardWindow);
  EXPECT_EQ(script.calls, static_cast<int>(paces) + 1);
  const int calls = script.calls;
  // The exit guard makes its attempt without a second window.
  EXPECT_TRUE(session.finish());
  EXPECT_EQ(script.calls, calls + 1);
  EXPECT_EQ(notices.str().find("waiting up to 30s"), std::string("envobench: ").size());
  EXPECT_EQ(notices.str().find('\n'), notices.str().size() - 1) << "one line";
  EXPECT_NE(session.notice(), "");
  base::releaseHeldSignals();
}

class GiveUpSignals : public ::testing::TestWithParam<int> {};

TEST_P(GiveUpSignals, AStopSignalWhileWaitingForTheCardGivesUpAtOnce) {
  HandBackScript script{.failures = 1000, .unwritten = true};
  std::ostringstream notices;
  ActuatorSession session(planFor(script, 2), nullptr, notices, 1h);
  ASSERT_EQ(::raise(GetParam()), 0);  // held: the process goes on
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(session.handBack());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30min) << "not the hour's window";
  EXPECT_EQ(script.calls, 1);
  base::ignoreError(session.finish());
  base::releaseHeldSignals();
}

// Every signal that would end the process, from the system's list.
std::vector<int> stopSignals() {
  std::vector<int> out;
  for (int sig : base::systemSignals()) {
    if (base::stopsCommands(sig) && testsupport::sendableSignal(sig)) out.push_back(sig);
  }
  return out;
}

// The stop signals that give up the window: all but SIGHUP.
std::vector<int> givingUpSignals() {
  std::vector<int> out = stopSignals();
  std::erase(out, SIGHUP);
  return out;
}

INSTANTIATE_TEST_SUITE_P(StopSignals, GiveUpSignals, ::testing::ValuesIn(givingUpSignals()));

// A terminal that went away leaves nobody to give up: the window runs on,
// and the hang-up stays held for after the result.
TEST(ActuatorSession, AHangUpWhileWaitingForTheCardKeepsTrying) {
  HandBackScript script{.failures = 1000, .unwritten = true};
  std::ostringstream notices;
  ActuatorSession session(planFor(script, 2), nullptr, notices, 600ms);
  ASSERT_EQ(::raise(SIGHUP), 0);  // held: the process goes on
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(session.handBack());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms) << "the window was cut short";
  EXPECT_GE(script.calls, 2);
  base::ignoreError(session.finish());
  sigset_t pending;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(::sigismember(&pending, SIGHUP), 1) << "the hang-up was taken";
  // Taken off here: the test process must not end by it.
  const sigset_t hup = [] {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGHUP);
    return s;
  }();
  const timespec now{0, 0};
  EXPECT_EQ(::sigtimedwait(&hup, nullptr, &now), SIGHUP);
  base::releaseHeldSignals();
}

// Another program holding the port is not the card's fault, and the last
// line says so from the error's own text.
TEST(ActuatorSession, ABusyPortIsNotBlamedOnTheCard) {
  int calls = 0;
  std::ostringstream notices;
  ActuatorSession session(
      HandBack{.send =
                   [&calls] {
                     ++calls;
                     return re300::notWritten(
                         base::wrap(re300::ErrPortBusy, "restore heater relay: write PID 71: open serial port /dev/x"));
                   },
               .attempts = 2,
               .actuator = "the heater relay"},
      nullptr, notices, 300ms);
  EXPECT_TRUE(session.finish());
  EXPECT_GE(calls, 2);
  EXPECT_EQ(session.notice(),
            "the heater relay may still be under manual control: restore heater relay: write PID 71: open serial port "
            "/dev/x: Serial port busy: another program holds the port, and the card may still answer; stop that "
            "program, then run envobench recover with this -config");
  base::releaseHeldSignals();
}

using testsupport::blockedHere;
using testsupport::pendingHere;

class ActuatorSessionSignals : public ::testing::TestWithParam<int> {};

TEST_P(ActuatorSessionSignals, ASignalBeforeTheWaitCutsItShortWhenItBegins) {
  HandBackScript script;
  std::ostringstream out, notices;
  {
    ActuatorSession session(planFor(script, 2), nullptr, notices);
    ASSERT_EQ(::raise(GetParam()), 0);  // held: the process goes on
    EXPECT_TRUE(pendingHere(GetParam()));
    EXPECT_FALSE(session.interrupted());
    session.waitForRestore(1min, out);
    EXPECT_FALSE(pendingHere(GetParam())) << "the wait took the signal";
    EXPECT_TRUE(session.interrupted());
    EXPECT_FALSE(session.handBack());
    EXPECT_FALSE(session.finish());
  }
  EXPECT_EQ(out.str(), "Interrupted; restoring immediately.\n");
  EXPECT_EQ(script.calls, 1);
  EXPECT_TRUE(blockedHere(GetParam())) << "held until the program has reported";
  base::releaseHeldSignals();
  EXPECT_FALSE(blockedHere(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(StopSignals, ActuatorSessionSignals, ::testing::ValuesIn(stopSignals()));

TEST_P(ActuatorSessionSignals, TheStopContextEndsAtTheFirstAndAbsorbsLaterOnes) {
  std::ostringstream notices;
  {
    ActuatorSession session(HandBack{.send = [] { return base::Error(); }, .attempts = 1, .actuator = "fans"},
                            nullptr, notices);
    const base::Context& ctx = session.stopContext();
    EXPECT_FALSE(ctx.sleepFor(1ms));
    ASSERT_EQ(::raise(GetParam()), 0);
    EXPECT_TRUE(base::errorIs(ctx.sleepFor(1min), base::ErrCanceled));
    ASSERT_EQ(::raise(GetParam()), 0);  // a second one, during the hand-back
    EXPECT_FALSE(session.finish());
    EXPECT_FALSE(pendingHere(GetParam())) << "absorbed";
  }
  EXPECT_TRUE(blockedHere(SIGINT)) << "the hold outlives the interception";
  base::releaseHeldSignals();
}

// Ctrl-Z and a background terminal's stops wait for the hand-back: the
// test's timing holds, and the process stops only once it has reported.
TEST(ActuatorSession, JobControlSignalsAreHeldForTheSession) {
  std::ostringstream notices;
  {
    ActuatorSession session(HandBack{.send = [] { return base::Error(); }, .attempts = 1, .actuator = "fans"},
                            nullptr, notices);
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGXFSZ}) {
      EXPECT_TRUE(blockedHere(sig)) << sig;
    }
    ASSERT_EQ(::raise(SIGTSTP), 0);  // would stop this test otherwise
    EXPECT_TRUE(pendingHere(SIGTSTP));
    EXPECT_FALSE(session.finish());
  }
  // Taken back here: released, it would stop the test runner.
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  const timespec none{};
  EXPECT_EQ(sigtimedwait(&tstp, nullptr, &none), SIGTSTP);
  base::releaseHeldSignals();
}

TEST(ActuatorSession, AWaitWithoutASignalRunsItsTime) {
  std::ostringstream out, notices;
  ActuatorSession session(HandBack{.send = [] { return base::Error(); }, .attempts = 2, .actuator = "fan 1"},
                          nullptr, notices);
  const auto started = std::chrono::steady_clock::now();
  session.waitForRestore(50ms, out);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(session.interrupted());
  base::ignoreError(session.finish());
  base::releaseHeldSignals();
}

TEST(ActuatorSessionDeathTest, AHeldSignalTakesEffectOnlyOnceTheResultIsReported) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN, SIGRTMAX}) {
    if (!testsupport::sendableSignal(sig)) continue;  // kept by an emulator for itself
    EXPECT_EXIT(
        {
          std::ostringstream notices;
          {
            ActuatorSession session(HandBack{.send = [] { return base::Error(); }, .attempts = 2, .actuator = "fan 1"},
                                    nullptr, notices);
            ::raise(sig);
            base::ignoreError(session.handBack());
            base::ignoreError(session.finish());
          }
          std::fputs("result reported\n", stderr);
          base::releaseHeldSignals();
          std::exit(0);
        },
        ::testing::KilledBySignal(sig), "result reported")
        << sig;
  }
}

TEST(ActuatorSessionDeathTest, AClosedOutputFailsTheWriteAndNeverEndsTheProcess) {
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0) std::exit(2);
        ::close(fds[0]);
        bool failed = false;
        std::ostringstream notices;
        {
          ActuatorSession session(HandBack{.send = [] { return base::Error(); }, .attempts = 1, .actuator = "fans"},
                                  nullptr, notices);
          failed = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
          base::ignoreError(session.finish());
        }
        base::releaseHeldSignals();
        std::fputs(failed ? "write failed\n" : "write went through\n", stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "write failed");
}

}  // namespace
}  // namespace envobench
