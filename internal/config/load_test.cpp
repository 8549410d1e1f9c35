// Loading: paths and read failures, strict decoding over the defaults, value
// forms, and files that must fail cleanly however malformed they are.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "testing/temp_config.h"
#include "internal/config/yaml_document.h"

namespace config {
namespace {

using namespace std::chrono_literals;

// Shared fixture: each test writes YAML text through files_ and loads it through the public entry
// points, so reading, encoding conversion, decoding and validation run in the same order as for a
// real file.
class LoadTest : public ::testing::Test {
 protected:
  // The full error text for content, with the file's path in it.
  std::string parseError(std::string_view content) const {
    // The two parenthesised results are markers, not error texts. An exact comparison that fails
    // then shows whether the file loaded or the failure lacked the parse prefix, as read and
    // validation failures do.
    std::string path = files_.write(content);
    auto cfg = Load(path);
    if (cfg) return "(loaded)";
    std::string text = cfg.error().text();
    // Must match the wrapping LoadInto gives to failures of conversion, source check and decoding.
    // The path differs with the written file, so it is cut off here and expected texts can stay
    // constant.
    std::string prefix = "parse config " + path + ": ";
    if (!text.starts_with(prefix)) return "(not a parse error) " + text;
    return text.substr(prefix.size());
  }

  testsupport::TempConfigDir files_;
};

// An empty path returns right after out is set to the defaults, before any file is opened.
TEST_F(LoadTest, EmptyPathGivesDefaults) {
  auto cfg = Load("");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(*cfg, Default());
}

// open fails with ENOENT, which readWhole turns into an empty optional instead of an error, and
// LoadInto then returns with the defaults in place.
TEST_F(LoadTest, MissingFileGivesDefaults) {
  auto cfg = Load((files_.dir() / "absent.yaml").string());
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(*cfg, Default());
  // A literal value beside the comparison with Default(), so the test does not rest only on
  // Default() agreeing with itself.
  EXPECT_EQ(cfg->RE300.Mode, "mock");
}

// Opening a directory read-only succeeds on Linux and the first read fails with EISDIR, hence
// "read" and not "open" in the inner text. The system message starts with a capital, which
// errnoText lowers.
TEST_F(LoadTest, DirectoryIsAReadFailure) {
  std::string dir = files_.dir().string();
  auto cfg = Load(dir);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().text(), "read config " + dir + ": read " + dir + ": is a directory");
}

// Only a missing file stands for the defaults; a path that runs through a
// file is a failure to read, also for root.
TEST_F(LoadTest, PathThroughAFileIsAReadFailure) {
  // Using a regular file as a directory makes open fail with ENOTDIR. Only ENOENT stands for a
  // missing file, so this has to surface as an error instead of quietly giving the defaults.
  std::string path = files_.write("totem_id: t1\n") + "/agent.yaml";
  auto cfg = Load(path);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().text(), "read config " + path + ": open " + path + ": not a directory");
}

// Root reads any file, so the load runs in a child process that gives up
// root first (CI runs as root); the child prints what it got.
TEST_F(LoadTest, UnreadableFileIsAReadFailure) {
  std::string path = files_.write("totem_id: t1\n");
  // Mode 0 removes every permission bit, the owner's too, so an owner without root's privileges
  // also gets EACCES from open.
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  const std::string want = "read config " + path + ": open " + path + ": permission denied";
  // The group is given up before the user, because setgid is no longer permitted once the process
  // has stopped being root. The child reports through its exit code: 0 for the wanted error, 1 for
  // any other outcome of the load, 2 when root could not be given up.
  EXPECT_EXIT(
      {
        constexpr uid_t nobody = 65534;
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
          std::fputs("cannot give up root\n", stderr);
          // _Exit ends the child at once without running exit handlers, which belong to the parent
          // test process.
          std::_Exit(2);
        }
        auto cfg = Load(path);
        std::fputs(cfg ? "loaded\n" : (cfg.error().text() + "\n").c_str(), stderr);
        std::_Exit(!cfg && cfg.error().text() == want ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LoadTest, OversizedFileIsAReadFailure) {
  // The first line is 13 bytes and the first '#' makes 14, so 262144 - 14 more give exactly the
  // limit. readWhole refuses only content larger than maxFileSize, so this size must still load.
  // The padding is a comment and adds nothing to the parsed tree.
  std::string limit = "totem_id: t1\n#" + std::string((std::size_t{256} << 10) - 14, '#');
  ASSERT_EQ(limit.size(), 262144u);
  EXPECT_TRUE(files_.load(limit)) << files_.loadError(limit);
  // 13 + 262144 = 262157 bytes, 13 over the limit. The size is checked before each block is
  // appended, so the content held never grows past the limit.
  std::string big = "totem_id: t1\n" + std::string(std::size_t{256} << 10, '#');
  std::string path = files_.write(big);
  auto cfg = Load(path);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().text(), "read config " + path + ": read " + path + ": file is larger than 262144 bytes");
}

// A file that exists but holds no document is an error, unlike a missing file, which gives the
// defaults. Blank lines and comments do not start a document.
TEST_F(LoadTest, NoDocumentFailsWithEOF) {
  for (std::string_view content : {"", "\n\n", "# only a comment\n", "  \n# one\n# two"}) {
    std::string path = files_.write(content);
    auto cfg = Load(path);
    ASSERT_FALSE(cfg) << "content: " << content;
    EXPECT_EQ(cfg.error().text(), "parse config " + path + ": EOF");
    // The wrapping must keep the cause, so that callers can test for ErrEOF instead of comparing
    // text.
    EXPECT_TRUE(base::errorIs(cfg.error(), base::ErrEOF));
  }
}

// Unlike the inputs of the test above, each of these does hold a document: "---" alone opens one
// whose root is null, and a null root leaves the record as LoadInto preset it. The last input puts
// a byte order mark before the marker.
TEST_F(LoadTest, NullDocumentKeepsDefaults) {
  for (std::string_view content : {"~\n", "---\n", "--- ~\n...\n", "null", "\xEF\xBB\xBF---\n"}) {
    auto cfg = files_.load(content);
    ASSERT_TRUE(cfg) << "content: " << content << ": " << cfg.error().text();
    EXPECT_EQ(*cfg, Default());
  }
}

// Comparing the whole record, not just TotemID, also catches a decoder that resets fields the file
// does not name.
TEST_F(LoadTest, OnlyTotemIDKeepsEveryOtherDefault) {
  auto cfg = files_.load("totem_id: totem-0042\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  Config want = Default();
  want.TotemID = "totem-0042";
  EXPECT_EQ(*cfg, want);
}

// A section given in part is decoded over its defaults and not over an empty record. This holds at
// depth as well: platform.mqtt names only client_id, so its topic root and the rest of platform
// stay as they were.
TEST_F(LoadTest, SectionKeepsTheDefaultsOfKeysItOmits) {
  auto cfg = files_.load(
      "re300:\n"
      "  mode: serial\n"
      "  port: /dev/ttyUSB0\n"
      "  timeout: 5s\n"
      "platform:\n"
      "  mqtt:\n"
      "    client_id: c7\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  Config want = Default();
  want.RE300.Mode = "serial";
  want.RE300.Port = "/dev/ttyUSB0";
  want.RE300.Timeout = 5s;
  want.Platform.MQTT.ClientID = "c7";
  EXPECT_EQ(*cfg, want);
}

// Covers three spellings of null, "~", nothing after the colon, and "null", on a whole section, a
// text field and a duration.
TEST_F(LoadTest, NullSectionAndNullScalarKeepDefaults) {
  auto cfg = files_.load("re300: ~\nlog:\n  level:\nhost:\n  interval: null\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(*cfg, Default());
}

TEST_F(LoadTest, ListsAreReplacedWhole) {
  // The default audible relays are 3 and 4; giving [1] must leave {1} and not {3, 4, 1}. The
  // reserved relays are not named and keep their default {2}.
  auto one = files_.load("relay_board: {audible_relays: [1]}\n");
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(one->RelayBoard.AudibleRelays, std::vector<std::int64_t>{1});
  EXPECT_EQ(one->RelayBoard.ReservedRelays, std::vector<std::int64_t>{2});

  // For a list, a null is expected to empty it just as [] does, where the null sections and
  // scalars of the test above keep their defaults.
  auto none = files_.load("relay_board:\n  audible_relays: ~\n  reserved_relays: []\n");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->RelayBoard.AudibleRelays.empty());
  EXPECT_TRUE(none->RelayBoard.ReservedRelays.empty());
}

// New list entries have no earlier value to keep, so a null entry and an empty mapping both come
// out as a value-built entry. The second controller is a bare dash and the second card a "~".
TEST_F(LoadTest, ListEntriesStartFromZeroValuesAlsoWhenNull) {
  auto cfg = files_.load(
      "novastar:\n"
      "  controllers:\n"
      "    - id: a\n"
      "      receiving_expected: 0\n"
      "      receiving_cards: [{board: 7}, ~, {}]\n"
      "    -\n"
      "    - {id: b}\n"
      "host:\n"
      "  enabled: false\n"
      "  process_names: [agent, ~, \"\", null]\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  ASSERT_EQ(cfg->NovaStar.Controllers.size(), 3u);
  NovaStarControllerConfig want;
  want.ID = "a";
  want.ReceivingExpected = 0;
  // The members are in the order output, board, so {board: 7} gives {0, 7}; the null card and the
  // empty one both give {0, 0}.
  want.ReceivingCards = {{0, 7}, {0, 0}, {0, 0}};
  EXPECT_EQ(cfg->NovaStar.Controllers[0], want);
  EXPECT_EQ(cfg->NovaStar.Controllers[1], NovaStarControllerConfig{});
  NovaStarControllerConfig third;
  third.ID = "b";
  EXPECT_EQ(cfg->NovaStar.Controllers[2], third);
  // An entry that leaves receiving_expected out has no value at all, while the first entry's
  // explicit 0 is kept as 0.
  EXPECT_FALSE(cfg->NovaStar.Controllers[2].ReceivingExpected.has_value());
  // A null in a list of texts becomes an empty text and keeps its place; dropping it would shift
  // the entries after it.
  EXPECT_EQ(cfg->Host.ProcessNames, (std::vector<std::string>{"agent", "", "", ""}));
}

// "<<" merges the keys of other mappings into a record: the record's own keys
// win, then the merged mappings in order; lists and sections come whole from
// the mapping that gives them.
TEST_F(LoadTest, MergeKeys) {
  auto cfg = files_.load(
      "novastar:\n"
      "  controllers:\n"
      "    - &ftdi {id: a, model: mctrl300, port: auto, usb_vid: \"0403\", receiving_cards: [{board: 1}]}\n"
      "    - <<: *ftdi\n"
      "      id: b\n"
      "      usb_ordinal: 1\n"
      "      receiving_cards: []\n"
      "    - <<: [{id: c, model: mctrl500}, *ftdi]\n"
      "    - {<<: {<<: *ftdi, model: mctrl600}, id: d}\n"
      "platform:\n"
      "  <<: {url: https://p.example, mqtt: {client_id: c1, username: u1}}\n"
      "  mqtt: {client_id: c2}\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  const auto& c = cfg->NovaStar.Controllers;
  ASSERT_EQ(c.size(), 4u);
  // Expectations start from the anchored first entry, so port and usb_vid, which the later entries
  // never name, match only if the merge brought them in.
  NovaStarControllerConfig want = c[0];
  EXPECT_EQ(want.ReceivingCards, (std::vector<NovaStarReceivingCardConfig>{{0, 1}}));
  want.ID = "b";
  want.USBOrdinal = 1;
  // The entry's own empty list wins over the merged one. The cards of the anchor are neither kept
  // nor appended.
  want.ReceivingCards.clear();
  EXPECT_EQ(c[1], want);
  // Third entry: the merge value is a list, and the earlier mapping wins. Model is therefore
  // mctrl500 from the first mapping, not mctrl300 from the anchor, while the keys only the anchor
  // has still arrive.
  want = c[0];
  want.ID = "c";
  want.Model = "mctrl500";
  EXPECT_EQ(c[2], want);
  // Fourth entry: the merged mapping has a merge of its own. Its own model, mctrl600, wins over
  // the anchor's, and the outer id wins over both, so only these two fields differ from the entry
  // before.
  want.ID = "d";
  want.Model = "mctrl600";
  EXPECT_EQ(c[3], want);
  EXPECT_EQ(cfg->Platform.URL, "https://p.example");
  EXPECT_EQ(cfg->Platform.MQTT.ClientID, "c2");
  // Merging is not deep: platform has its own mqtt section, so the merged one is ignored as a
  // whole and u1 does not reach the record, although the url beside it does.
  EXPECT_EQ(cfg->Platform.MQTT.Username, "");
}

// An absent key and a null both leave the optional empty, and an explicit 0 must not be folded
// into that state.
TEST_F(LoadTest, OptionalIntTellsAbsentFromZero) {
  auto cfg = files_.load(
      "novastar:\n  controllers:\n"
      "    - {id: a}\n"
      "    - {id: b, receiving_expected: ~}\n"
      "    - {id: c, receiving_expected: 0}\n"
      "    - {id: d, receiving_expected: 12}\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  const auto& c = cfg->NovaStar.Controllers;
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].ReceivingExpected, std::nullopt);
  EXPECT_EQ(c[1].ReceivingExpected, std::nullopt);
  EXPECT_EQ(c[2].ReceivingExpected, std::optional<std::int64_t>(0));
  EXPECT_EQ(c[3].ReceivingExpected, std::optional<std::int64_t>(12));
}

// The second document would blank the id and the third is not even valid YAML. The load succeeds
// only if reading stops at the end of the first.
TEST_F(LoadTest, LaterDocumentsAreNotRead) {
  auto cfg = files_.load("totem_id: first\n---\ntotem_id: \"\"\n---\n{ broken: [\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->TotemID, "first");
}

TEST_F(LoadTest, ValidationRunsAfterDecoding) {
  // A bare 0 is valid duration text without a unit, so decoding passes and Validate refuses the
  // value. LoadInto returns that error unwrapped, so it has no "parse config" prefix and no line
  // number.
  auto cfg = files_.load("re300: {mode: serial, port: /dev/ttyUSB0, timeout: 0}\n");
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().text(), "re300.timeout must be positive");
}

// LoadInto fills the caller's record in place, so fields set before the failure stay visible to
// the caller. Load has no such result: it returns the error alone and drops the partly filled
// record.
TEST_F(LoadTest, RecordDecodedBeforeAFailureStaysBesideTheError) {
  Config cfg;
  base::Error err = LoadInto(files_.write("totem_id: t9\nre300:\n  port: /dev/x\n  baud: fast\n"), cfg);
  ASSERT_TRUE(err);
  EXPECT_EQ(cfg.TotemID, "t9");
  EXPECT_EQ(cfg.RE300.Port, "/dev/x");
  // The failed key itself leaves its field untouched, here at the default baud rate.
  EXPECT_EQ(cfg.RE300.Baud, 115200);
}

// Duration::UnmarshalYAML builds this text itself from the quoted input and the parser's message.
// Unlike the other decoding errors it carries neither a line number nor a key path.
TEST_F(LoadTest, BadDurationNamesTextAndCause) {
  std::string path = files_.write("re300:\n  timeout: 5\n");
  auto cfg = Load(path);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().text(),
            "parse config " + path + ": invalid duration \"5\": time: missing unit in duration \"5\"");
}

TEST_F(LoadTest, DurationForms) {
  // The two microsecond spellings are different characters, the micro sign (bytes C2 B5) and the
  // Greek letter mu (CE BC), and both must be accepted. 1.5h gives 90 minutes, and 90000000000ns
  // gives 90 seconds. The negative timeout shows that decoding does not restrict the sign.
  auto cfg = files_.load(
      "re300: {read_timeout: 300ms, timeout: 1.5h, reconnect_delay: 2h45m}\n"
      "novastar: {interval: 0, timeout: -1s, module_presence_interval: 1\xC2\xB5s}\n"
      "poll: {status: 1\xCE\xBCs, slow: 90000000000ns}\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->RE300.ReadTimeout.D(), 300ms);
  EXPECT_EQ(cfg->RE300.Timeout.D(), 90min);
  EXPECT_EQ(cfg->RE300.ReconnectDelay.D(), 2h + 45min);
  EXPECT_EQ(cfg->NovaStar.Interval.D(), 0ns);
  EXPECT_EQ(cfg->NovaStar.Timeout.D(), -1s);
  EXPECT_EQ(cfg->NovaStar.ModulePresenceInterval.D(), 1us);
  EXPECT_EQ(cfg->Poll.Status.D(), 1us);
  EXPECT_EQ(cfg->Poll.Slow.D(), 90s);
}

// The root of a one-document YAML text.
const YamlNode& rootOf(std::string_view text) {
  // The returned reference must outlive the call, so the documents are kept until the process
  // ends. A deque does not move its elements when it grows at the end; a vector could, and roots
  // handed out earlier might then dangle.
  static std::deque<YamlDocument> docs;
  return docs.emplace_back(YamlDocument::parse(text).value()).root();
}

// Calls the hook directly, without the decoder around it. One Duration goes through all the steps,
// so each check of 90s also shows that the step before it did not change the value.
TEST(DurationHook, ParsesScalarTextAndWrapsParserErrors) {
  Duration d = 7s;
  EXPECT_FALSE(d.UnmarshalYAML(rootOf("1m30s")));
  EXPECT_EQ(d.D(), 90s);

  // Quoting does not matter for a duration: the hook parses the scalar's text, so the complaint is
  // about the missing unit. ns_ is assigned only after parsing succeeds, which is why 90s
  // survives.
  base::Error err = d.UnmarshalYAML(rootOf("\"5\""));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "invalid duration \"5\": time: missing unit in duration \"5\"");
  EXPECT_EQ(d.D(), 90s);

  // scalarText gives no text and no error for a null, and the hook returns before it parses
  // anything.
  EXPECT_FALSE(d.UnmarshalYAML(rootOf("~")));
  EXPECT_EQ(d.D(), 90s);

  err = d.UnmarshalYAML(rootOf("[1s]"));
  ASSERT_TRUE(err);
  // Here the text comes from scalarText, which knows the node's line but not the key. The same
  // mistake in a loaded file also names the path, as in the sequence_for_duration case below.
  EXPECT_EQ(err.text(), "yaml: line 1: expected a duration, found a sequence");
}

// Besides true and false, the short YAML 1.1 words are accepted in lower case, capitalised and
// upper case. Other mixtures of case, digits and quoted text are refused.
TEST_F(LoadTest, BooleanSpellings) {
  const std::pair<std::string_view, bool> accepted[] = {
      {"true", true},   {"True", true},   {"TRUE", true},   {"y", true},     {"Y", true},     {"yes", true},
      {"Yes", true},    {"YES", true},    {"on", true},     {"On", true},    {"ON", true},    {"false", false},
      {"False", false}, {"FALSE", false}, {"n", false},     {"N", false},    {"no", false},   {"No", false},
      {"NO", false},    {"off", false},   {"Off", false},   {"OFF", false},
  };
  for (auto [text, value] : accepted) {
    auto cfg = files_.load("poll: {power_supply: " + std::string(text) + "}\n");
    ASSERT_TRUE(cfg) << text << ": " << cfg.error().text();
    EXPECT_EQ(cfg->Poll.PowerSupply, value) << text;
  }
  for (std::string_view text : {"tRUE", "1", "0", "enabled", "\"true\"", "'yes'"}) {
    // Only the common end of the message is compared, because a quoted scalar is worded
    // differently from a plain one.
    EXPECT_EQ(parseError("poll: {power_supply: " + std::string(text) + "}\n").find("as a boolean") !=
                  std::string::npos,
              true)
        << text;
  }
}

// Every form except the signed -9600 and the plain 0 spells the same number. For example 0x2580 is
// 8192 + 1280 + 128 = 9600. A leading zero alone means octal: 022600 is 8192 + 1024 + 384 = 9600,
// not 22600. Fractions and exponents pass as long as the value is whole.
TEST_F(LoadTest, IntegerForms) {
  const std::pair<std::string_view, std::int64_t> accepted[] = {
      {"9600", 9600}, {"+9600", 9600}, {"-9600", -9600}, {"0x2580", 9600}, {"0X2580", 9600},
      {"0o22600", 9600}, {"022600", 9600}, {"0b10010110000000", 9600}, {"9_600", 9600},
      {"9600.0", 9600}, {"9.6e3", 9600}, {"0", 0},
  };
  for (auto [text, value] : accepted) {
    auto cfg = files_.load("re300: {baud: " + std::string(text) + "}\n");
    ASSERT_TRUE(cfg) << text << ": " << cfg.error().text();
    EXPECT_EQ(cfg->RE300.Baud, value) << text;
  }
}

// A text field takes the characters of the scalar, not the value YAML would resolve it to: 0x1F
// does not become 31, and 1.50 keeps its last zero. The literal block keeps its line breaks, the
// final one included.
TEST_F(LoadTest, TextFieldsTakeScalarsAsWritten) {
  auto cfg = files_.load(
      "totem_id: 123\n"
      "re300: {port: 0x1F, usb_serial: true, stop_bits: 1.50}\n"
      "platform:\n"
      "  token: |\n"
      "    line one\n"
      "    line two\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->TotemID, "123");
  EXPECT_EQ(cfg->RE300.Port, "0x1F");
  EXPECT_EQ(cfg->RE300.USBSerialNumber, "true");
  EXPECT_EQ(cfg->RE300.StopBits, "1.50");
  EXPECT_EQ(cfg->Platform.Token, "line one\nline two\n");
}

// The largest values that must still fit; the table of decoding errors below holds the matching
// values one step too far, such as 256 and 65536.
TEST_F(LoadTest, WidthLimitsOfIntegerFields) {
  auto top = files_.load("relay_board: {address: 255}\nnovastar: {controllers: [{board: 65535, output: 255}]}\n");
  ASSERT_TRUE(top) << top.error().text();
  EXPECT_EQ(top->RelayBoard.Address, 255);
  // 18446744073709551615 is 2^64 - 1, above anything a signed 64-bit integer can hold, so the
  // decoder must not pass unsigned fields through a signed type.
  auto addr = files_.load("re300: {address: 2147483647}\nhost: {disk_warn_free_bytes: 18446744073709551615}\n");
  ASSERT_TRUE(addr) << addr.error().text();
  EXPECT_EQ(addr->RE300.Address, 2147483647);
  EXPECT_EQ(addr->Host.DiskWarnFreeBytes, 18446744073709551615ULL);
}

// Zero fits the field's width, so the decoder has no objection. The lower bound of 1 is Validate's
// rule, and the message therefore has neither line nor file name.
TEST_F(LoadTest, AddressZeroDecodesAndIsRejectedByValidation) {
  auto cfg = files_.load("relay_board: {enabled: true, port: /dev/ttyUSB2, address: 0}\n");
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().text(), "relay_board.address must be between 1 and 255");
}

// An alias decodes as if the anchored node were written out again, for a scalar and for a mapping
// alike. Both controllers end up with the same id, and the load still passes.
TEST_F(LoadTest, AnchorsAndAliases) {
  auto cfg = files_.load(
      "platform:\n"
      "  url: &base https://platform.example\n"
      "  remote_operations: {url: *base}\n"
      "novastar:\n"
      "  controllers:\n"
      "    - &ctl {id: a, model: mctrl300, receiving_cards: [{board: 1}]}\n"
      "    - *ctl\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->Platform.RemoteOperations.URL, "https://platform.example");
  ASSERT_EQ(cfg->NovaStar.Controllers.size(), 2u);
  EXPECT_EQ(cfg->NovaStar.Controllers[0], cfg->NovaStar.Controllers[1]);
}

// The three-byte mark must not become part of the first key, which strict decoding would then
// refuse as undeclared.
TEST_F(LoadTest, ByteOrderMarkIsSkipped) {
  auto cfg = files_.load("\xEF\xBB\xBFtotem_id: t1\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->TotemID, "t1");
}

// Decoder errors: the text after "parse config <path>: ".
struct DecodeCase {
  // Becomes part of the generated test's name, so it must be unique in its table and use only
  // letters, digits and underscores.
  std::string name;
  // A std::string and not a C string, so that cases with zero bytes can give their length and keep
  // the bytes after the zero.
  std::string yaml;
  std::string error;
};

// GoogleTest finds this overload by the argument's type, so it has to stay in the type's
// namespace. Without it a failing case would be printed as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeErrorTest : public LoadTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeErrorTest, NamesLineAndProblem) {
  // The whole text is compared, so rewording a decoder message means updating the table below.
  EXPECT_EQ(parseError(GetParam().yaml), GetParam().error);
}

// Exact errors for input that strict decoding or the parser must refuse. Paths name the enclosing
// record and use indexes from 0, while lines count from 1. An undeclared key that seems to have
// swallowed a value is cut and marked with "...", so in "password:s3cret" the second part does not
// reach the error text. Repeated keys are reported before a bad value even when that value comes
// first in the file. Cases with zero bytes pass an explicit length: 13 + 1 + 1 = 15 for nul_byte.
const std::vector<DecodeCase> decodeCases = {
    {"misspelt_key", "re300:\n  mode: serial\n  baudrate: 9600\n",
     R"(yaml: line 3: field "baudrate" not found in re300)"},
    {"unknown_top_level_key", "totem_id: t1\ncolour: red\n",
     R"(yaml: line 2: field "colour" not found in the configuration)"},
    {"unknown_key_in_list_entry", "novastar:\n  controllers:\n    - id: a\n      speed: 3\n",
     R"(yaml: line 4: field "speed" not found in novastar.controllers[0])"},
    {"unknown_key_in_nested_list_entry",
     "novastar:\n  controllers:\n    - id: a\n    - id: b\n      receiving_cards:\n        - {output: 1, slot: 2}\n",
     R"(yaml: line 6: field "slot" not found in novastar.controllers[1].receiving_cards[0])"},
    {"value_run_into_key", "platform:\n  mqtt: {password:s3cret}\n",
     R"(yaml: line 2: field "password"... not found in platform.mqtt)"},
    {"value_after_space_in_key", "platform: {token s3cret: 1}\n",
     R"(yaml: line 1: field "token"... not found in platform)"},
    {"unknown_key_in_deep_section", "platform:\n  remote_operations:\n    camera:\n      fps: 30\n",
     R"(yaml: line 4: field "fps" not found in platform.remote_operations.camera)"},
    {"repeated_key", "re300:\n  baud: 9600\n  parity: none\n  baud: 19200\n",
     R"(yaml: line 4: re300: mapping key "baud" already defined at line 2)"},
    {"repeated_key_other_quoting", "totem_id: a\n'totem_id': b\n",
     R"(yaml: line 2: the configuration: mapping key "totem_id" already defined at line 1)"},
    {"repeated_key_in_flow_list_entry", "novastar: {controllers: [{id: a, id: b}]}\n",
     R"(yaml: line 1: novastar.controllers[0]: mapping key "id" already defined at line 1)"},
    {"repeated_key_reported_before_bad_value", "re300:\n  baud: fast\n  baud: 1\n",
     R"(yaml: line 3: re300: mapping key "baud" already defined at line 2)"},
    {"uint8_overflow", "relay_board:\n  address: 256\n",
     R"(yaml: line 2: relay_board.address: "256" is out of range (0 to 255))"},
    {"uint8_negative", "carrier: {eeprom_address: -1}\n",
     R"(yaml: line 1: carrier.eeprom_address: "-1" is out of range (0 to 255))"},
    {"uint16_overflow", "novastar: {controllers: [{board: 65536}]}\n",
     R"(yaml: line 1: novastar.controllers[0].board: "65536" is out of range (0 to 65535))"},
    {"uint64_negative", "host: {disk_warn_free_bytes: -1}\n",
     R"(yaml: line 1: host.disk_warn_free_bytes: "-1" is out of range (0 to 18446744073709551615))"},
    {"int32_overflow", "re300: {address: 2147483648}\n",
     R"(yaml: line 1: re300.address: "2147483648" is out of range (-2147483648 to 2147483647))"},
    {"int64_overflow", "re300: {baud: 9223372036854775808}\n",
     R"(yaml: line 1: re300.baud: "9223372036854775808" is out of range (-9223372036854775808 to 9223372036854775807))"},
    {"beyond_64_bits", "re300: {baud: 99999999999999999999}\n",
     R"(yaml: line 1: re300.baud: "99999999999999999999" is out of range)"},
    {"fraction_for_integer", "re300: {baud: 9600.5}\n",
     R"(yaml: line 1: re300.baud: "9600.5" is not a whole number)"},
    {"quoted_integer", "re300: {data_bits: \"8\"}\n",
     R"(yaml: line 1: re300.data_bits: cannot decode the quoted text "8" as an integer)"},
    {"word_for_integer", "re300: {baud: fast}\n", R"(yaml: line 1: re300.baud: cannot decode "fast" as an integer)"},
    {"word_for_boolean", "host:\n  enabled: maybe\n", R"(yaml: line 2: host.enabled: cannot decode "maybe" as a boolean)"},
    {"word_for_number", "host: {spool_warn_percent: lots}\n",
     R"(yaml: line 1: host.spool_warn_percent: cannot decode "lots" as a number)"},
    {"sequence_for_section", "re300: [serial]\n", "yaml: line 1: re300: expected a mapping, found a sequence"},
    {"scalar_for_section", "re300: serial\n", "yaml: line 1: re300: expected a mapping, found a scalar"},
    {"sequence_for_document", "- totem_id: t1\n",
     "yaml: line 1: the configuration: expected a mapping, found a sequence"},
    {"scalar_for_document", "totem_id\n", "yaml: line 1: the configuration: expected a mapping, found a scalar"},
    {"scalar_for_list_entry", "novastar: {controllers: [a]}\n",
     "yaml: line 1: novastar.controllers[0]: expected a mapping, found a scalar"},
    {"mapping_for_list", "relay_board:\n  audible_relays: {a: 1}\n",
     "yaml: line 2: relay_board.audible_relays: expected a sequence, found a mapping"},
    {"scalar_for_list", "host: {process_names: nginx}\n",
     "yaml: line 1: host.process_names: expected a sequence, found a scalar"},
    {"mapping_for_text", "totem_id: {a: 1}\n", "yaml: line 1: totem_id: expected a text, found a mapping"},
    {"sequence_for_duration", "poll: {status: [1s]}\n", "yaml: line 1: poll.status: expected a duration, found a sequence"},
    {"sequence_for_optional_int", "novastar: {controllers: [{receiving_expected: [1]}]}\n",
     "yaml: line 1: novastar.controllers[0].receiving_expected: expected an integer, found a sequence"},
    {"collection_key", "? [a]\n: 1\n", "yaml: line 1: the configuration: mapping keys must be scalars, found a sequence"},
    {"missing_colon", "re300:\n  mode: serial\n  baud\n", "yaml: line 3: invalid value after mapping"},
    {"missing_colon_before_key", "re300:\n  mode: serial\n  baud\n  parity: none\n",
     "yaml: line 3: could not find expected ':'"},
    {"missing_colon_at_end", "re300:\n  mode: serial\n  baud", "yaml: line 3: invalid value after mapping"},
    {"unclosed_double_quote", "totem_id: \"t1\nlog: {level: info}\n",
     "yaml: line 1: wrongly indented double-quoted scalar"},
    {"unclosed_single_quote", "re300:\n  port: '/dev/tty''USB0\n",
     "yaml: line 2: single-quoted scalar without closing quote"},
    {"invalid_utf8", "totem_id: t1\nre300: {port: \"/dev/\xff\"}\n", "yaml: line 2: invalid UTF-8"},
    {"truncated_utf8", "totem_id: \xC3", "yaml: line 1: invalid UTF-8"},
    {"control_character", "totem_id: a\x01z\n", "yaml: line 1: control characters are not allowed"},
    {"nul_byte", std::string("totem_id: t1\n\0\n", 15), "yaml: line 2: control characters are not allowed"},
    {"utf16_odd_length", std::string("\xFF\xFEt\0o", 5), "yaml: line 1: invalid UTF-16"},
    {"utf16_unpaired_surrogate", std::string("\xFE\xFF\0a\0\n\xD8\x00\0b", 10), "yaml: line 2: invalid UTF-16"},
    {"empty_flow_list_entry", "host: {process_names: [a,, b]}\n", "yaml: line 1: flow sequence with invalid extra comma"},
    {"empty_first_flow_list_entry", "relay_board: {audible_relays: [, 3]}\n",
     "yaml: line 1: flow sequence with invalid comma in the beginning"},
    {"unknown_key_in_merged_mapping", "novastar:\n  controllers:\n    - <<: {id: b, speed: 1}\n",
     R"(yaml: line 3: field "speed" not found in novastar.controllers[0])"},
    // A key is shown as written when nothing in it looks like a value.
    {"unknown_key_with_trailing_blank", "\"totem_id \": x\n",
     R"(yaml: line 1: field "totem_id " not found in the configuration)"},
    {"unknown_key_with_trailing_tab", "re300: {\"baud\\t\": 1}\n", R"(yaml: line 1: field "baud\t" not found in re300)"},
    {"unknown_key_in_other_letters", "tötem_id: x\n", R"(yaml: line 1: field "tötem_id" not found in the configuration)"},
    {"unknown_key_in_another_script", "log:\n  уровень: info\n", R"(yaml: line 2: field "уровень" not found in log)"},
    {"value_after_space_in_non_ascii_key", "platform: {tökén s3cret: 1}\n",
     R"(yaml: line 1: field "tökén"... not found in platform)"},
    {"quoted_merge_key_is_a_key", "log: {'<<': {level: warn}}\n", R"(yaml: line 1: field ""... not found in log)"},
    {"merge_of_a_scalar", "log: {<<: info}\n",
     "yaml: line 1: log: map merge requires map or sequence of maps as the value"},
    {"merge_of_a_null_entry", "log:\n  <<: [{level: warn}, ~]\n",
     "yaml: line 2: log: map merge requires map or sequence of maps as the value"},
    {"merge_of_itself", "log: &l {level: info, <<: *l}\n", "yaml: line 1: anchor value contains itself"},
    {"merge_of_an_enclosing_mapping", "log: &l {<<: {<<: [*l]}}\n", "yaml: line 1: anchor value contains itself"},
    {"undefined_alias", "totem_id: *nowhere\n", "yaml: line 1: the referenced anchor is not defined"},
    {"self_referencing_alias", "novastar:\n  controllers: &c [*c]\n",
     "yaml: line 2: novastar.controllers[0]: expected a mapping, found a sequence"},
};
INSTANTIATE_TEST_SUITE_P(Strict, DecodeErrorTest, ::testing::ValuesIn(decodeCases),
                         [](const auto& info) { return info.param.name; });

// The file read as YAML 1.2 reads it: what a YAML reader must accept loads,
// and what it must refuse is a syntax error naming the line.
struct ReadCase {
  std::string name;
  std::string yaml;
  // Doubles as the switch between the two kinds of case: any text here means the file must fail
  // with exactly that text.
  std::string error;     // after "parse config <path>: "; empty: the file loads
  std::string totemID;   // when it loads
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// A fixture of its own, since a GoogleTest parameterised fixture has one parameter type and
// ReadCase also carries the expected id.
class ReadAsYAMLTest : public LoadTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadAsYAMLTest, AcceptsWhatYAMLAcceptsOnly) {
  const ReadCase& c = GetParam();
  // A refused case ends here; its totemID is not looked at.
  if (!c.error.empty()) {
    EXPECT_EQ(parseError(c.yaml), c.error);
    return;
  }
  auto cfg = files_.load(c.yaml);
  ASSERT_TRUE(cfg) << cfg.error().text();
  // Where the file sets other keys too, the id mostly comes after the construct under test, so
  // finding it shows that reading went on correctly past that point.
  EXPECT_EQ(cfg->TotemID, c.totemID);
}

// Encodes text as UTF-16 with a byte order mark in front. Each character gets a zero high byte, so
// 'l' becomes 6C 00 in little endian and 00 6C in big endian. This is right only for ASCII input.
std::string utf16(std::string_view ascii, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    // The braces build a string of two characters. The zero byte counts as content, which a C
    // string literal would not allow.
    out += little ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

// Pairs of near misses: most refused forms differ little from an accepted one. A flow mapping at
// the root does not end the document, so content after it is an error and is not ignored. In
// tab_in_block_scalar_is_content the indentation of two is removed from each line, the tab stays,
// and "|-" drops the last line break, giving "a\n\t\nb". A file holding only "..." has no document
// and ends in EOF without a line number.
const std::vector<ReadCase> readCases = {
    // Content after a flow mapping at the root is part of the document.
    {"flow_root_then_block_section", "{re300: {mode: serial, port: /dev/a}}\nre300:\n  port: /dev/b\n",
     "yaml: line 2: invalid mapping in plain multiline", ""},
    {"flow_root_then_repeated_key", "{totem_id: t1}\ntotem_id: t2\n", "yaml: line 2: invalid mapping in plain multiline", ""},
    {"flow_root_then_undeclared_key", "{totem_id: t1}\ncolour: red\n", "yaml: line 2: invalid mapping in plain multiline", ""},
    {"flow_root_then_invalid_yaml", "{totem_id: t1}\n[\n", "yaml: line 2: missing document start", ""},
    // A tab on an otherwise blank line is white space.
    {"tab_on_blank_line", "log:\n  level: info\n\t\n  format: json\ntotem_id: t1\n", "", "t1"},
    {"tabs_and_spaces_on_blank_line", "totem_id: t1\n \t \nlog: {level: info}\n", "", "t1"},
    {"tab_in_block_scalar_is_content", "totem_id: |-\n  a\n  \t\n  b\n", "", "a\n\t\nb"},
    // Flow scalars and keys.
    {"question_mark_in_flow_scalar", "{totem_id: https://h/p?x=1}\n", "", "https://h/p?x=1"},
    {"question_mark_in_flow_url", "platform: {url: https://h/p?x=1}\ntotem_id: t1\n", "", "t1"},
    {"flow_key_and_colon_on_two_lines", "{totem_id\n : t1}\n", "", "t1"},
    {"multi_line_quoted_flow_key", "{\"totem\n  id\": t1}\n", R"(yaml: line 1: field "totem"... not found in the configuration)", ""},
    // Invalid YAML is refused.
    {"comment_without_space", "re300:\n  port: \"/dev/a\"# c\n", "yaml: line 2: invalid comment without whitespace after double-quoted scalar", ""},
    {"escaped_single_quote_in_double_quotes", "totem_id: \"a\\'b\"\n", "yaml: line 1: invalid escape '\\'' in double-quoted string", ""},
    {"quoted_continuation_under_indented", "log:\n  level: \"in\nfo\"\n", "yaml: line 2: wrongly indented double-quoted scalar", ""},
    {"quoted_continuation_tab_indented", "log:\n  level: \"in\n\tfo\"\n", "yaml: line 3: invalid tab used as indentation", ""},
    {"flow_sequence_under_indented", "host:\n  process_names: [a,\nb]\n", "yaml: line 3: wrongly indented flow sequence", ""},
    {"comment_after_flow_sequence_without_space", "host:\n  process_names: [ a, b, ]#x\n", "yaml: line 2: invalid comment after end of flow sequence", ""},
    {"dash_alone_in_flow_sequence", "host:\n  process_names: [-]\n", "yaml: line 2: plain scalar cannot start with '-' followed by ,[]{} (in flow context)", ""},
    {"directive_after_content", "totem_id: t1\n%YAML 1.2\n---\n", "yaml: line 2: missing explicit document end marker before directive(s)", ""},
    {"anchor_alone_before_block_mapping", "log:\n&a\n  level: info\n", "yaml: line 2: invalid anchor indent for mapping", ""},
    // Documents and encodings.
    {"document_end_marker_only", "...\n", "EOF", ""},
    {"directive_without_document", "%YAML 1.2\n...\n", "yaml: line 2: directive(s) without a document", ""},
    // YAML 1.2 requires "---" after directives.
    {"version_directive_without_marker", "%YAML 1.2\ntotem_id: t1\n",
     "yaml: line 1: missing explicit document start marker after directive(s)", ""},
    {"tag_directive_without_marker", "%TAG !e! tag:example.com,2000:\ntotem_id: t1\n",
     "yaml: line 1: missing explicit document start marker after directive(s)", ""},
    {"version_directive_with_marker", "%YAML 1.2\n---\ntotem_id: t1\n", "", "t1"},
    {"tag_directive_with_marker", "%TAG !e! tag:example.com,2000:\n--- {totem_id: !e!x t1}\n", "", "t1"},
    {"marker_without_directive", "---\ntotem_id: t1\n", "", "t1"},
    {"carriage_return_line_ends", "log:\r  level: debug\rtotem_id: t1\r", "", "t1"},
    {"utf16_little_endian", utf16("log: {level: debug}\ntotem_id: t1\n", true), "", "t1"},
    {"utf16_big_endian", utf16("totem_id: t1\n", false), "", "t1"},
};
INSTANTIATE_TEST_SUITE_P(Syntax, ReadAsYAMLTest, ::testing::ValuesIn(readCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(LoadTest, SyntaxErrorsNameTheLine) {
  // Only the start of the message is checked, since what matters here is that the line is named. A
  // file that loads, or a failure outside parsing, gives a text starting with "(" and fails too.
  for (std::string_view content : {"re300: {mode: serial\n", "re300:\n  mode: serial\n    baud: 1\n", "a: - b\n",
                                   "log: [\n", "- a\nb: c\n"}) {
    std::string err = parseError(content);
    EXPECT_TRUE(err.starts_with("yaml: line ")) << content << " -> " << err;
  }
}

// Deeply nested input must end in an error instead of exhausting the call stack. Both shapes stay
// under the file size limit, so the failure comes from parsing and not from readWhole.
TEST_F(LoadTest, DeepNestingFailsCleanly) {
  for (std::string opener : {"[", "{a: ", "- ", "[{"}) {
    std::string content = "totem_id: ";
    // The longest opener has four bytes, giving 200000 bytes plus the key, still below 262144.
    for (int i = 0; i < 50000; ++i) content += opener;
    std::string err = parseError(content);
    // Only part of the error is shown on failure, since it could quote a long stretch of the
    // input.
    EXPECT_TRUE(err.starts_with("yaml: ")) << opener << " -> " << err.substr(0, 200);
  }
  std::string content = "re300:\n";
  // Block nesting needs growing indentation, so the size grows with the square of the depth: 700
  // levels take about 248000 bytes, which is close to the limit. Many more levels would turn this
  // into a read failure.
  for (int i = 0; i < 700; ++i) content += std::string(static_cast<std::size_t>(i) + 2, ' ') + "a:\n";
  std::string err = parseError(content);
  EXPECT_NE(err.find("nesting is too deep"), std::string::npos) << err;
}

TEST_F(LoadTest, ExcessiveAliasingFailsCleanly) {
  // Two thousand aliases of one controller that holds a thousand cards.
  std::string content = "novastar:\n  controllers:\n    - &c {id: a, receiving_cards: [";
  // Each entry leaves a comma behind it, and the one before the closing bracket is valid in a flow
  // sequence.
  for (int i = 0; i < 1000; ++i) content += "{board: 1}, ";
  content += "]}\n";
  // Written out, 2000 aliases of 1000 cards would be two million cards, from a file of about 30000
  // bytes. The size limit cannot catch this; the budget of decoded nodes does.
  for (int i = 0; i < 2000; ++i) content += "    - *c\n";
  EXPECT_EQ(parseError(content), "yaml: line 3: document contains excessive aliasing");
}

// Malformed variants of a valid file, and random bytes: every one must come
// back as a value, with an error or a record, and never crash or hang.
TEST_F(LoadTest, MangledFilesComeBackAsValues) {
  const std::string valid =
      "totem_id: totem-7\n"
      "log: {level: debug, format: json}\n"
      "re300:\n  mode: serial\n  port: auto\n  usb_vid: \"0x0403\"\n  timeout: 2s\n"
      "novastar:\n  enabled: true\n  expected_controllers: 1\n"
      "  controllers:\n    - {id: a, model: mctrl300, port: /dev/ttyUSB1, receiving_cards: [{output: 1, board: 2}]}\n"
      "relay_board: {enabled: true, port: /dev/ttyUSB2, audible_relays: [3, 4]}\n"
      "platform:\n  transport: https\n  url: 'https://p.example'\n  device_id: d\n  token: t\n";
  // The starting text must load; otherwise the edits would only vary a file that already fails.
  ASSERT_TRUE(files_.load(valid)) << files_.loadError(valid);
  // A fixed seed gives the same inputs on every run. The generator's sequence is set by the C++
  // standard, and plain remainders are used because the results of the library's distributions may
  // differ between implementations.
  std::mt19937 rng(20240611);
  // Mostly characters with a meaning in YAML, along with white space, a two-byte UTF-8 character
  // and the byte FF, which is never valid in UTF-8. Edits work on single bytes, so they can also
  // leave half of that character.
  const std::string alphabet = "{}[]:,-?&*!|>'\"#%@` \n\t\\x0aZ~.\xC3\xA9\xFF";
  for (int round = 0; round < 300; ++round) {
    std::string mangled = valid;
    // One to six edits, applied one after another to the same text.
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % mangled.size();
      switch (rng() % 3) {
        case 0:
          mangled[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          mangled.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          // Removes one to eight bytes; near the end erase stops at the last one.
          mangled.erase(at, 1 + rng() % 8);
          break;
      }
      // The next edit takes a remainder by the size, so the text must not be empty.
      if (mangled.empty()) mangled = "x";
    }
    auto cfg = files_.load(mangled);
    // Some edits leave a valid file, for instance a changed letter inside a value, so loading is
    // allowed. A failure only has to carry a text.
    if (!cfg) {
      EXPECT_FALSE(cfg.error().text().empty());
    }
  }
  for (int round = 0; round < 50; ++round) {
    std::string bytes(1 + rng() % 4096, '\0');
    // The cast keeps the low byte of each 32-bit number, so all byte values can occur, zero
    // included.
    for (char& c : bytes) c = static_cast<char>(rng());
    auto cfg = files_.load(bytes);
    EXPECT_FALSE(cfg) << "random bytes loaded";
  }
}

// Changing one default record must not show in the next. This would break if the lists were shared
// between calls instead of being built by the member initialisers.
TEST(Default, ListsAreFreshOnEveryCall) {
  Config first = Default();
  first.RelayBoard.AudibleRelays.push_back(1);
  first.RelayBoard.ReservedRelays.clear();
  Config second = Default();
  EXPECT_EQ(second.RelayBoard.AudibleRelays, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(second.RelayBoard.ReservedRelays, std::vector<std::int64_t>{2});
}

// Every key's default, section by section, in declaration order.
TEST(Default, HoldsTheDocumentedValues) {
  // Other tests take their expectations from Default(), so a changed initialiser would pass them
  // unnoticed. The literals here are what pins the values, and a deliberate change of a default
  // has to be made here as well.
  const Config c = Default();
  EXPECT_EQ(c.TotemID, "totem-dev");
  EXPECT_EQ(c.Log.Level, "info");
  EXPECT_EQ(c.Log.Format, "text");
  EXPECT_EQ(c.API.Listen, "127.0.0.1:8730");

  const RE300Config& r = c.RE300;
  EXPECT_EQ(r.Mode, "mock");
  EXPECT_EQ(r.Port, "");
  EXPECT_EQ(r.USBVID, "");
  EXPECT_EQ(r.USBPID, "");
  EXPECT_EQ(r.USBSerialNumber, "");
  EXPECT_EQ(r.Baud, 115200);
  EXPECT_EQ(r.DataBits, 8);
  EXPECT_EQ(r.Parity, "none");
  EXPECT_EQ(r.StopBits, "1");
  EXPECT_EQ(r.FlowControl, "none");
  EXPECT_EQ(r.Address, 0);
  EXPECT_EQ(r.ReadTimeout.D(), 100ms);
  EXPECT_EQ(r.Timeout.D(), 2s);
  EXPECT_EQ(r.ReconnectDelay.D(), 1s);

  const NovaStarConfig& n = c.NovaStar;
  EXPECT_FALSE(n.Enabled);
  EXPECT_EQ(n.ExpectedControllers, 0);
  EXPECT_EQ(n.Interval.D(), 10s);
  EXPECT_EQ(n.Timeout.D(), 3s);
  // Zero is the default here, unlike the two durations above it, which are positive.
  EXPECT_EQ(n.ModulePresenceInterval.D(), 0ns);
  EXPECT_TRUE(n.Controllers.empty());

  const HostConfig& h = c.Host;
  EXPECT_TRUE(h.Enabled);
  EXPECT_TRUE(h.AlertsEnabled);
  EXPECT_EQ(h.Interval.D(), 30s);
  EXPECT_EQ(h.DiskPath, "");
  // 5 GiB: 5 * 1073741824 bytes. The agent memory bound below is 512 MiB, or 512 * 1048576.
  EXPECT_EQ(h.DiskWarnFreeBytes, 5368709120ULL);
  EXPECT_EQ(h.DiskWarnFreePercent, 10.0);
  EXPECT_EQ(h.SpoolWarnPercent, 80.0);
  EXPECT_EQ(h.AgentMemoryWarnBytes, 536870912ULL);
  EXPECT_TRUE(h.ProcessNames.empty());

  EXPECT_EQ(c.Poll.Status.D(), 3s);
  EXPECT_EQ(c.Poll.Slow.D(), 60s);
  EXPECT_FALSE(c.Poll.PowerSupply);

  const PlatformConfig& p = c.Platform;
  EXPECT_EQ(p.Transport, "log");
  EXPECT_EQ(p.URL, "");
  EXPECT_EQ(p.DeviceID, "");
  EXPECT_EQ(p.Token, "");
  EXPECT_EQ(p.ProvisionURL, "");
  EXPECT_EQ(p.BootstrapToken, "");
  EXPECT_EQ(p.IdentityFile, "platform-identity.json");
  EXPECT_EQ(p.MQTT.BrokerURL, "");
  EXPECT_EQ(p.MQTT.ClientID, "");
  EXPECT_EQ(p.MQTT.Username, "");
  EXPECT_EQ(p.MQTT.Password, "");
  EXPECT_EQ(p.MQTT.CAFile, "");
  EXPECT_EQ(p.MQTT.TopicRoot, "platform/v1/devices");
  EXPECT_EQ(p.MQTT.ACKTimeout.D(), 30s);
  EXPECT_EQ(p.Heartbeat.D(), 60s);
  EXPECT_EQ(p.Telemetry.D(), 60s);
  EXPECT_EQ(p.Flush.D(), 15s);
  EXPECT_EQ(p.SpoolDir, "spool");
  EXPECT_EQ(p.SpoolMax, 5000);
  EXPECT_EQ(p.BatchSize, 100);

  const RemoteOperationsConfig& ro = p.RemoteOperations;
  EXPECT_FALSE(ro.Enabled);
  EXPECT_EQ(ro.URL, "");
  EXPECT_EQ(ro.PollInterval.D(), 10s);
  EXPECT_EQ(ro.ArtifactsDir, "remote-operations");
  EXPECT_FALSE(ro.Camera.Enabled);
  EXPECT_EQ(ro.Camera.ID, "front");
  EXPECT_EQ(ro.Camera.Device, "");
  EXPECT_EQ(ro.Camera.Width, 1280);
  EXPECT_EQ(ro.Camera.Height, 720);
  EXPECT_EQ(ro.Camera.FrameRate, 25);
  EXPECT_EQ(ro.Camera.WarmupFrames, 10);
  EXPECT_EQ(ro.Camera.Timeout.D(), 15s);
  EXPECT_EQ(ro.Camera.FFmpegPath, "/usr/bin/ffmpeg");

  const RelayBoardConfig& rb = c.RelayBoard;
  EXPECT_FALSE(rb.Enabled);
  EXPECT_EQ(rb.Interval.D(), 1s);
  EXPECT_EQ(rb.Port, "");
  EXPECT_EQ(rb.USBVID, "");
  EXPECT_EQ(rb.USBPID, "");
  EXPECT_EQ(rb.USBSerial, "");
  EXPECT_EQ(rb.Baud, 9600);
  EXPECT_EQ(rb.Address, 85);
  EXPECT_EQ(rb.Timeout.D(), 1s);
  // The default relay numbers do not overlap: 1 for sending power, 2 reserved, 3 and 4 audible.
  EXPECT_EQ(rb.SendingPowerRelay, 1);
  EXPECT_TRUE(rb.CoilOnCutsSendingPower);
  EXPECT_EQ(rb.AudibleRelays, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(rb.ReservedRelays, std::vector<std::int64_t>{2});

  const CarrierConfig& cr = c.Carrier;
  EXPECT_FALSE(cr.Enabled);
  EXPECT_EQ(cr.I2CDevice, "/dev/i2c-1");
  // Decimal 80 is 0x50, and the watchdog's 85 is 0x55, for comparing with addresses written in
  // hexadecimal.
  EXPECT_EQ(cr.EEPROMAddress, 80);
  EXPECT_FALSE(cr.Watchdog.Enabled);
  EXPECT_EQ(cr.Watchdog.Address, 85);
  EXPECT_EQ(cr.Watchdog.RefreshInterval.D(), 10s);

  const ManufacturingTestConfig& m = c.ManufacturingTest;
  EXPECT_FALSE(m.Enabled);
  EXPECT_EQ(m.Profile, "/etc/corvane/test-profile.yaml");
  EXPECT_EQ(m.StateDir, "manufacturing-tests");
  EXPECT_EQ(m.ControlToken, "");
  EXPECT_EQ(m.CommissioningStatus, "/var/lib/peltrane/status.json");
}

}  // namespace
}  // namespace config
