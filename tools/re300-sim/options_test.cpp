/*
 * Feeds command lines and fault rules to their parsers and compares the resulting fields, or the
 * exact error text, with what is expected. The OptionsTest cases cover whole command lines, and
 * one of them also runs the built program to compare its output with the function's. The RuleTest
 * cases mostly parse a rule, hand it requests built through dyn and check what applies answers. A
 * rule carries its own counters, so within such a test the order of the calls is part of what is
 * checked.
 */
#include "tools/re300-sim/options.h"

#include <gtest/gtest.h>

#include "internal/base/flags.h"
#include "testing/run_process.h"
#include "internal/re300/schema_pool.h"
#include "proto/re300/re300.pb.h"

namespace re300sim {
namespace {

using namespace std::chrono_literals;
namespace gen = com::protobuf::gen;

// Pins how a simulator started without flags behaves. A changed default has to be changed here too
// and, for fanLag, also in the listing text that HelpAndListing looks for.
TEST(OptionsTest, Defaults) {
  auto o = parseOptions({});
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->address, -1);
  EXPECT_EQ(o->card.relays, 2);
  EXPECT_EQ(o->card.fans, 2);
  EXPECT_EQ(o->card.fanLag, 1s);
  // Zero switches vanishing off: the simulator compares its request count with vanishAfter only
  // when that is above zero.
  EXPECT_EQ(o->vanishAfter, 0);
  EXPECT_FALSE(o->noise);
  EXPECT_TRUE(o->reject.empty());
}

TEST(OptionsTest, ParsesEveryForm) {
  // The arguments mix the accepted spellings: one dash or two, a value after = or as the next
  // argument, and a bare boolean. -noise takes no separate value, so the argument after it is read
  // as a flag of its own, and -bytewise is switched off with the = form.
  auto o = parseOptions({"-link", "/tmp/re300", "--log=/tmp/log.jsonl", "-relays", "1", "-fans=1", "-noise",
                         "-bytewise=false", "-fan-lag", "250ms", "-temperature", "47.5", "-invalid", "fans",
                         "-invalid", "door,glass", "-misreport-relay", "power", "-reject", "69",
                         "-reject", "71,is_manual=false,times=1", "-delay", "*,by=3s", "-vanish-after", "4",
                         "-door-period", "3s", "-address", "7"});
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->link, "/tmp/re300");
  EXPECT_EQ(o->logPath, "/tmp/log.jsonl");
  EXPECT_EQ(o->card.relays, 1);
  EXPECT_EQ(o->card.fans, 1);
  EXPECT_TRUE(o->noise);
  EXPECT_FALSE(o->bytewise);
  EXPECT_EQ(o->card.fanLag, 250ms);
  // 47.5 has an exact binary form, so this equality does not depend on rounding.
  EXPECT_EQ(o->card.temperature, 47.5f);
  // -invalid was given twice, first with fans and then with door,glass. The marks add up, so the
  // second use must not clear the first, and a kind that was not named, such as temperature, stays
  // valid.
  EXPECT_TRUE(o->card.invalid[static_cast<std::size_t>(Sensor::fan)]);
  EXPECT_TRUE(o->card.invalid[static_cast<std::size_t>(Sensor::door)]);
  EXPECT_TRUE(o->card.invalid[static_cast<std::size_t>(Sensor::glass)]);
  EXPECT_FALSE(o->card.invalid[static_cast<std::size_t>(Sensor::temperature)]);
  EXPECT_EQ(o->card.misreportRelay, powerIndex);
  // Repeating -reject appends a rule and keeps the order of the command line, so index 1 is the
  // rule for 71 with times=1.
  ASSERT_EQ(o->reject.size(), 2u);
  EXPECT_EQ(o->reject[1].times, 1);
  ASSERT_EQ(o->delay.size(), 1u);
  // The identifier * is stored as an empty pid, which is how Rule::applies recognises a rule for
  // any request.
  EXPECT_FALSE(o->delay[0].pid.has_value());
  EXPECT_EQ(o->delay[0].by, 3s);
  EXPECT_EQ(o->vanishAfter, 4);
  EXPECT_EQ(o->card.doorPeriod, 3s);
  // One flag sets two fields: the address requests are filtered by, and the card's own address,
  // which the simulator writes into its answers.
  EXPECT_EQ(o->address, 7);
  EXPECT_EQ(o->card.address, 7);
}

TEST(OptionsTest, InputsMarksEverythingButTheFans) {
  auto o = parseOptions({"-invalid", "inputs"});
  ASSERT_TRUE(o);
  // Going through the whole range up to sensorKinds, instead of naming the sensors, means that a
  // kind added later is checked as well.
  for (std::size_t i = 0; i < sensorKinds; ++i) {
    EXPECT_EQ(o->card.invalid[i], static_cast<Sensor>(i) != Sensor::fan) << i;
  }
}

TEST(OptionsTest, Errors) {
  // Each row pairs a command line with its full error text. Errors in rules are nested: the flag
  // and its value come first, then the rule's text, then the reason, so a change of wording in
  // parseRule shows up here. The row with type=drive is ambiguous because the full names of all
  // three enum values begin with DRIVE_TYPE.
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-relays"}, "flag needs an argument: -relays"},
      {{"-relays", "3"}, "invalid value \"3\" for flag -relays: must be an integer from 0 to 2"},
      {{"-fans", "x"}, "invalid value \"x\" for flag -fans: must be an integer from 0 to 2"},
      {{"extra"}, "unexpected argument \"extra\""},
      {{"-invalid", "doors"}, "invalid value \"doors\" for flag -invalid: unknown reading kind \"doors\""},
      {{"-misreport-relay", "HEATER"}, "invalid value \"HEATER\" for flag -misreport-relay: must be heater or power"},
      {{"-noise=maybe"}, "invalid value \"maybe\" for flag -noise: must be true or false"},
      {{"-reject", "68"}, "invalid value \"68\" for flag -reject: rule \"68\": 68 is not a request identifier of the card"},
      {{"-reject", "600"}, "invalid value \"600\" for flag -reject: rule \"600\": 600 is not a request identifier of the card"},
      {{"-reject", "67"},
       "invalid value \"67\" for flag -reject: rule \"67\": GetControlCardStatusResponse has no result field to refuse with"},
      {{"-drop", "71,manual=true"},
       "invalid value \"71,manual=true\" for flag -drop: rule \"71,manual=true\": SetHeaterRelayDriveStatusRequest has no single field manual"},
      {{"-drop", "71,is_manual=maybe"},
       "invalid value \"71,is_manual=maybe\" for flag -drop: rule \"71,is_manual=maybe\": \"maybe\" is not a value of is_manual"},
      {{"-drop", "19,times=-1"}, "invalid value \"19,times=-1\" for flag -drop: rule \"19,times=-1\": times must be a count"},
      {{"-delay", "67"}, "invalid value \"67\" for flag -delay: rule \"67\": a delay rule needs by=DURATION"},
      {{"-drop", "67,by=1s"}, "invalid value \"67,by=1s\" for flag -drop: rule \"67,by=1s\": by= belongs to delay rules"},
      {{"-drop", "x"}, "invalid value \"x\" for flag -drop: rule \"x\": the identifier must be a number or *"},
      {{"-ignore", "35,type=fans"},
       "invalid value \"35,type=fans\" for flag -ignore: rule \"35,type=fans\": type: \"fans\" is not a value of "
       "DriveTypeEnum; its values: DRIVE_TYPE_FAN_SPEED (0), DRIVE_TYPE_LUMINANCE (1), DRIVE_TYPE_RELAY (2)"},
      {{"-ignore", "35,type=drive"},
       "invalid value \"35,type=drive\" for flag -ignore: rule \"35,type=drive\": type: \"drive\" is ambiguous; it "
       "begins: fan_speed, luminance, relay"},
      {{"-ignore", "35,type=7"},
       "invalid value \"35,type=7\" for flag -ignore: rule \"35,type=7\": type: \"7\" is not a value of "
       "DriveTypeEnum; its values: DRIVE_TYPE_FAN_SPEED (0), DRIVE_TYPE_LUMINANCE (1), DRIVE_TYPE_RELAY (2)"},
  };
  for (const Case& c : cases) {
    auto o = parseOptions(c.args);
    // A command line that parses by mistake has no error to read, so the test stops here and the
    // expected text tells which row it was.
    ASSERT_FALSE(o) << c.text;
    EXPECT_EQ(o.error().text(), c.text);
  }
}

// A command line that does not parse gets its error and where the flags are
// listed, two lines, from the built program as from the function.
TEST(OptionsTest, AFlagErrorIsOneLineAndAHint) {
  const std::string want =
      "re300-sim: flag provided but not defined: -nope\n"
      "re300-sim: -h lists the flags and the rule syntax; man re300-sim describes them\n";
  auto o = parseOptions({"-nope"});
  ASSERT_FALSE(o);
  EXPECT_EQ(commandLineError(o.error()), want);
  // The function alone cannot show the exit status or which stream the text goes to, so the built
  // program is run with the same flag. It must exit with 2, print nothing on standard output and
  // write the same two lines to standard error.
  testsupport::ProcessOptions run;
  run.args = {"-nope"};
  const testsupport::ProcessResult r = testsupport::runProcess(testsupport::builtProgram("re300-sim"), run);
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, want);
}

TEST(OptionsTest, HelpAndListing) {
  for (const char* h : {"-h", "-help", "--help"}) {
    auto o = parseOptions({h});
    ASSERT_FALSE(o);
    // A request for help comes back as an error too, with a value of its own, so a caller can tell
    // it from a mistake on the command line.
    EXPECT_EQ(o.error(), base::ErrHelp) << h;
  }
  const std::string listing = usage("re300-sim");
  for (const char* flag : {"-link PATH", "-log FILE", "-state FILE", "-reject RULE", "-drop RULE", "-ignore RULE",
                           "-delay RULE", "-noise", "-bytewise", "-relays N", "-fans N", "-invalid KINDS",
                           "-vanish-after N", "-misreport-relay RELAY", "-door-period DURATION"}) {
    // The two leading spaces and the line feed tie the match to a flag's own heading line; a
    // mention such as -bytewise inside another flag's description does not count.
    EXPECT_NE(listing.find(std::string("  ") + flag + "\n"), std::string::npos) << flag;
  }
  // Defaults come from the options' own values; zero values show none.
  for (const char* entry : {"-temperature C\n    \tboard temperature in °C (drives the automatic fans and HEATER) "
                            "(default 24.5)\n",
                            "-address N\n    \tanswer only requests for this card address; -1 answers any "
                            "(default -1)\n",
                            "-fan-lag DURATION\n    \ttime constant with which fan speeds follow their drive "
                            "(default 1s)\n",
                            "-byte-gap DURATION\n    \tpause between the bytes of -bytewise answers (default 2ms)\n",
                            "-door-period DURATION\n    \tthe door opens and closes every DURATION; 0 keeps it "
                            "closed\n",
                            "-noise\n    \tsend noise bytes and a frame with a bad checksum before every answer\n"}) {
    EXPECT_NE(listing.find(entry), std::string::npos) << entry;
  }
}

// Rules read requests by field name, as the schema pool's messages; the
// tests build theirs with the schema's classes.
std::unique_ptr<google::protobuf::Message> dyn(const google::protobuf::MessageLite& m) {
  // The caller owns the converted message. The tests call get() on the temporary, which lives
  // until the end of the full expression, so the pointer must not be kept for a later statement.
  return re300::toSchemaMessage(m);
}

// Rules count the requests that match them: after= skips, times= limits.
TEST(RuleTest, CountsMatchingRequests) {
  auto rule = parseRule("71,is_manual=false,after=1,times=2", RuleKind::reject);
  ASSERT_TRUE(rule) << rule.error().text();
  gen::SetHeaterRelayDriveStatusRequest manual, automatic;
  manual.set_status(true);
  manual.set_is_manual(true);
  automatic.set_status(false);
  automatic.set_is_manual(false);

  // A request that fails the condition is not counted, so this call does not use up the one that
  // after=1 skips.
  EXPECT_FALSE(rule->applies(71, dyn(manual).get())) << "condition not met";
  EXPECT_FALSE(rule->applies(69, dyn(automatic).get())) << "another identifier";
  // From here the matching requests count: the first has seen 1, which is not above after=1, and
  // is skipped. The second and third are applied, which brings applied to 2, and the fourth is
  // turned down because times=2 is reached. The manual request in between changes neither counter.
  EXPECT_FALSE(rule->applies(71, dyn(automatic).get())) << "the first match is skipped";
  EXPECT_TRUE(rule->applies(71, dyn(automatic).get()));
  EXPECT_FALSE(rule->applies(71, dyn(manual).get()));
  EXPECT_TRUE(rule->applies(71, dyn(automatic).get()));
  EXPECT_FALSE(rule->applies(71, dyn(automatic).get())) << "applied twice already";
}

TEST(RuleTest, AbsentFieldMatchesNoValue) {
  auto rule = parseRule("19,speed=0", RuleKind::reject);
  ASSERT_TRUE(rule);
  gen::DebugSetFanSpeedRequest absent;
  absent.set_ch(0);
  EXPECT_FALSE(rule->applies(19, dyn(absent).get())) << "speed reads 0 but was not sent";
  gen::DebugSetFanSpeedRequest zero = absent;
  // Setting the field to 0 explicitly makes it present. The value read is the same as before, so
  // presence alone decides between the two results.
  zero.set_speed(0);
  EXPECT_TRUE(rule->applies(19, dyn(zero).get()));
}

TEST(RuleTest, AnyIdentifier) {
  // A rule for any identifier has one counter for all of them, so 67 and 103 are the two skipped
  // requests and 1025 is the first it applies to. Without conditions the fields of the message
  // play no part.
  auto rule = parseRule("*,after=2", RuleKind::drop);
  ASSERT_TRUE(rule);
  gen::GetControlCardStatusRequest q;
  EXPECT_FALSE(rule->applies(67, dyn(q).get()));
  EXPECT_FALSE(rule->applies(103, dyn(q).get()));
  EXPECT_TRUE(rule->applies(1025, dyn(q).get()));
}

// An enum field's value is named as re300-diag names it: the whole name or
// the short one in any letter case, the beginning of one, or the number.
TEST(RuleTest, EnumValuesByName) {
  gen::GetDriveStatusRequest fans, relays;
  fans.set_type(gen::DRIVE_TYPE_FAN_SPEED);
  relays.set_type(gen::DRIVE_TYPE_RELAY);
  // In order: the short name, the whole name, a beginning of the short name in another case, a
  // beginning of the whole name, and the number.
  for (const char* value : {"fan_speed", "DRIVE_TYPE_FAN_SPEED", "Fan", "drive_type_f", "0"}) {
    SCOPED_TRACE(value);
    auto rule = parseRule(std::string("35,type=") + value, RuleKind::ignore);
    ASSERT_TRUE(rule) << rule.error().text();
    // The relay request goes first to show that the value really selects; as it does not match, it
    // leaves the counters alone.
    EXPECT_FALSE(rule->applies(35, dyn(relays).get()));
    EXPECT_TRUE(rule->applies(35, dyn(fans).get()));
  }
}

TEST(RuleTest, FieldValuesByType) {
  gen::GetSlaveShareRequest share;
  share.set_address(0);
  EXPECT_TRUE(fieldMatches(*dyn(share), "address", "0"));
  EXPECT_FALSE(fieldMatches(*dyn(share), "address", "1"));
  // A field name the message does not have gives no match instead of a failure; rules for any
  // identifier rely on this.
  EXPECT_FALSE(fieldMatches(*dyn(share), "nothing", "0"));
  gen::SetLuminancePwmDriveStatusRequest lum;
  lum.set_status(12.5f);
  // The text is compared as a number without tolerance: 12.5 is exact in a float, and 12 is not
  // taken as a rounded form of it.
  EXPECT_TRUE(fieldMatches(*dyn(lum), "status", "12.5"));
  EXPECT_FALSE(fieldMatches(*dyn(lum), "status", "12"));
  gen::SetPowerRelayDriveStatusRequest power;
  power.set_status(false);
  EXPECT_TRUE(fieldMatches(*dyn(power), "status", "false"));
  // Booleans can also be written as digits, so 0 stands for false.
  EXPECT_TRUE(fieldMatches(*dyn(power), "status", "0"));
  EXPECT_FALSE(fieldMatches(*dyn(power), "status", "true"));
}

}  // namespace
}  // namespace re300sim
