// printStatus over an in-memory client: the line it prints from a status
// record, and that a failed read prints nothing.
#include "tools/envobench/status.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "internal/re300/client.h"

namespace envobench {
namespace {

// Only Status carries test data: it hands back `answer`, either a record or an error. The other
// reads succeed with default values, so the printed line can only come from `answer`.
class FixedClient final : public re300::Client {
 public:
  base::Result<re300::Status> answer;

  base::Error Close() override { return base::Error(); }
  base::Result<re300::PowerSupply> PowerSupply(const base::Context&) override { return re300::PowerSupply{}; }
  base::Result<re300::Status> Status(const base::Context&) override { return answer; }
  base::Result<re300::SystemInfo> SystemInfo(const base::Context&) override { return re300::SystemInfo{}; }
  base::Result<re300::UserParameters> UserParameters(const base::Context&) override {
    return re300::UserParameters{};
  }
};

// The expected lines fix the relay order: element 0 is the heater and element 1 the power, so {0,
// 1} prints power closed and heater open, and {1} leaves power unavailable. A non-zero drive reads
// as closed; NaN counts as closed and -0.0 as open. Fan readings print whatever their valid flag,
// as 1e6 marked false still gives 1e+06.
TEST(PrintStatus, OneLineFromTheRelayDrivesAndFanLists) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> relays;
    std::vector<re300::Reading> rpm;
    std::vector<float> pwm;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{0, 1}, {{1500, true}, {1480, true}}, {35, 35},
            "status: relay_power=closed relay_heater=open fan_rpm=[1500 1480] fan_pwm=[35 35]\n"},
           {{}, {}, {}, "status: relay_power=unavailable relay_heater=unavailable fan_rpm=[] fan_pwm=[]\n"},
           {{1}, {{1e6f, false}}, {99.5f},
            "status: relay_power=unavailable relay_heater=closed fan_rpm=[1e+06] fan_pwm=[99.5]\n"},
           {{nan, -0.0f}, {{0, false}, {nan, false}}, {0.25f, 0},
            "status: relay_power=open relay_heater=closed fan_rpm=[0 NaN] fan_pwm=[0.25 0]\n"},
       }) {
    SCOPED_TRACE(c.want);
    FixedClient client;
    re300::Status s;
    s.RelayDrive = c.relays;
    s.FanSpeed = c.rpm;
    s.FanPWM = c.pwm;
    client.answer = s;
    std::ostringstream out;
    // An Error converts to true when it holds a failure, so EXPECT_FALSE here means success.
    EXPECT_FALSE(printStatus(base::Context::background(), client, out));
    EXPECT_EQ(out.str(), c.want);
  }
}

// Comparing with `cause` itself, not just looking for its text, would catch a prefix added on the
// way out.
TEST(PrintStatus, AFailedReadComesBackUnchangedAndPrintsNothing) {
  FixedClient client;
  const base::Error cause = base::newError("awaiting PID 68: context deadline exceeded");
  client.answer = std::unexpected(cause);
  std::ostringstream out;
  EXPECT_EQ(printStatus(base::Context::background(), client, out), cause);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace envobench
