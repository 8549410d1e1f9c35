/*
 * Checks the text form of a Record from both sides: what recordText writes must come back equal
 * from parseRecord, and damaged text must be refused with a message naming the fault. The tests
 * start from one sample record and derive the damaged texts from it, by cutting it or by replacing
 * one piece. The last test pins the wording used for actuators and cards.
 */
#include "internal/handback/record.h"

#include <gtest/gtest.h>

namespace handback {
namespace {

// The values set here mostly differ from the struct defaults, because a field lost on the way
// would otherwise read back as its default and still compare equal. A new field of Record should
// get such a value here too.
Record sample() {
  Record r;
  r.programVersion = "1.2.3";
  r.process = ProcessMark{.pid = 4242, .startTicks = 123456, .bootId = "b-1", .startedAt = "2027-01-03T20:00:00Z"};
  r.commandLine = {"envobench", "relay-temporary", "-config", "/etc/agent.yaml", "-relay", "heater"};
  r.command = "relay-temporary";
  r.configPath = "/etc/agent.yaml";
  r.link.port = "/dev/ttyUSB0";
  r.link.device = "/dev/ttyUSB0";
  r.link.adapterVid = "0403";
  r.link.adapterPid = "6001";
  r.link.adapterSerial = "A1";
  // Three different durations, so that two of them swapped between writing and reading would show
  // up.
  r.link.readTimeout = std::chrono::milliseconds(50);
  r.link.timeout = std::chrono::seconds(2);
  r.link.reconnectDelay = std::chrono::seconds(1);
  r.link.address = 3;
  r.card = CardIdentity{.uuid = "52453330", .name = "RE300-SIM"};
  // Both kinds of entry are needed, since a relay and a fan are written with different members.
  r.owed = {OwedHandBack{.kind = ActuatorKind::heater, .closed = true},
            OwedHandBack{.kind = ActuatorKind::fan, .channel = 1}};
  return r;
}

TEST(Record, ReadsBackWhatItWrote) {
  const Record r = sample();
  auto back = parseRecord(recordText(r));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, r);

  // The other branch of the link: no adapter, written as null, and a card without identity. The
  // adapter's product id and serial must be cleared as well, because the reader leaves them empty
  // when the adapter is null and the comparison would fail.
  Record plain = sample();
  plain.link.adapterVid.reset();
  plain.link.adapterPid.clear();
  plain.link.adapterSerial.clear();
  plain.card = CardIdentity{};
  auto plainBack = parseRecord(recordText(plain));
  ASSERT_TRUE(plainBack) << plainBack.error().text();
  EXPECT_EQ(*plainBack, plain);
}

// A record cut short anywhere (a file system that kept only part of it) is
// never taken for a whole one.
TEST(Record, NoPrefixIsARecord) {
  const std::string text = recordText(sample());
  // The longest prefix tried is two bytes short of the text, which drops the closing brace and the
  // line feed. One byte short would drop only the line feed, and that is still a whole document.
  for (std::size_t n = 0; n + 1 < text.size(); ++n) {
    EXPECT_FALSE(parseRecord(text.substr(0, n))) << "a prefix of " << n << " bytes parsed";
  }
}

TEST(Record, BadRecordsSayWhatIsWrong) {
  const std::string good = recordText(sample());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    // Changes the first match only. If the searched text is not there, find gives npos and replace
    // throws std::out_of_range, so a change of the JSON layout fails the test instead of testing
    // an undamaged record.
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const struct {
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty", "", "not JSON"},
      {"garbage", "hello", "not JSON"},
      {"an array", "[1, 2]", "not a JSON object"},
      {"unknown version", replaced("\"format_version\": 1", "\"format_version\": 7"),
       "format version 7 is not known (this envobench reads 1)"},
      {"no pid", replaced("\"pid\": 4242", "\"pod\": 4242"), "field process.pid: missing"},
      {"pid as text", replaced("\"pid\": 4242", "\"pid\": \"4242\""), "field process.pid: wrong type"},
      {"unknown actuator", replaced("\"actuator\": \"heater\"", "\"actuator\": \"pump\""),
       "field owed.actuator: pump is not heater, power or fan"},
      {"manual hand-back", replaced("\"manual\": false", "\"manual\": true"),
       "field owed.manual: a hand-back is never manual"},
      {"fan channel 3", replaced("\"channel\": 1", "\"channel\": 3"), "field owed.channel: not 0 or 1"},
      {"not complete", replaced("\"complete\": true", "\"complete\": false"), "field complete: false"},
  };
  for (const auto& c : cases) {
    auto r = parseRecord(c.text);
    // Must be an ASSERT: the next line reads r.error(), which a successful result does not have.
    ASSERT_FALSE(r) << c.name;
    // Only the start is compared, because after "not JSON" comes the json library's own reason,
    // whose wording is not fixed here.
    EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.name << ": " << r.error().text();
  }
}

TEST(Record, NamesActuatorsAndCards) {
  EXPECT_EQ(actuatorName({.kind = ActuatorKind::heater}), "the heater relay");
  EXPECT_EQ(actuatorName({.kind = ActuatorKind::power}), "the power relay");
  EXPECT_EQ(actuatorName({.kind = ActuatorKind::fan, .channel = 1}), "fan 2");
  EXPECT_EQ(describeCard({.uuid = "ab01", .name = "RE300"}, "/dev/x"), "RE300 (uuid ab01)");
  // The empty identity makes the device path the name.
  EXPECT_EQ(describeCard({}, "/dev/x"), "the card at /dev/x");
}

}  // namespace
}  // namespace handback
