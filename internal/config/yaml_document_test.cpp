// Scalars mean what YAML 1.2 says they mean once decoded: the escapes of a
// double-quoted scalar become the UTF-8 of their code points, so the
// white-space rules and the quoted values in messages see the right
// characters.
#include "internal/config/yaml_document.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/config/config.h"
#include "testing/temp_config.h"

namespace config {
namespace {

struct DecodedCase {
  std::string_view scalar;  // as written in the file, after "totem_id: "
  std::string_view text;    // the decoded text
};

void PrintTo(const DecodedCase& c, std::ostream* os) { *os << c.scalar; }

class DecodedTextTest : public ::testing::TestWithParam<DecodedCase> {
 protected:
  testsupport::TempConfigDir files_;
};

// Each escape between two letters, so that no rule on surrounding white
// space refuses the file.
TEST_P(DecodedTextTest, EscapeMeansItsCodePoint) {
  const DecodedCase& c = GetParam();
  auto cfg = files_.load("totem_id: " + std::string(c.scalar) + "\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  EXPECT_EQ(cfg->TotemID, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, DecodedTextTest,
    ::testing::Values(
        DecodedCase{R"("a\Nb")", "a\u0085b"}, DecodedCase{R"("a\_b")", "a\u00a0b"},
        DecodedCase{R"("a\Lb")", "a\u2028b"}, DecodedCase{R"("a\Pb")", "a\u2029b"},
        DecodedCase{R"("a\eb")", "a\x1b" "b"}, DecodedCase{R"("a\0b")", std::string_view("a\0b", 3)},
        DecodedCase{R"("a\x85b")", "a\u0085b"}, DecodedCase{R"("a\xA0b")", "a\u00a0b"},
        DecodedCase{R"("a\x41b")", "aAb"}, DecodedCase{R"("a\xffb")", "a\u00ffb"},
        DecodedCase{R"("a\u00e9b")", "a\u00e9b"}, DecodedCase{R"("a\u2028b")", "a\u2028b"},
        DecodedCase{R"("a\U0001F600b")", "a\U0001F600b"},
        // An escaped lead byte's code point next to \N: two characters, never
        // one byte pair read as a third character.
        DecodedCase{R"("a\xC3\Nb")", "a\u00c3\u0085b"}, DecodedCase{R"("a\_\_\Nb")", "a\u00a0\u00a0\u0085b"},
        DecodedCase{R"("\u00e9\N\u00e9")", "\u00e9\u0085\u00e9"},
        // Characters written as themselves, and backslashes outside double
        // quotes, are taken as written.
        DecodedCase{"\"a\u00a0b\"", "a\u00a0b"}, DecodedCase{R"('a\_b')", R"(a\_b)"},
        DecodedCase{R"(a\Nb)", R"(a\Nb)"}));

struct RuleCase {
  std::string_view name;
  std::string yaml;
  std::string message;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class EscapeRuleTest : public ::testing::TestWithParam<RuleCase> {
 protected:
  testsupport::TempConfigDir files_;
};

// "PATH" in a message stands for the file's path.
TEST_P(EscapeRuleTest, RulesSeeTheCodePoint) {
  std::string want = GetParam().message;
  if (auto at = want.find("PATH"); at != std::string::npos) {
    want.replace(at, 4, (files_.dir() / "agent.yaml").string());
  }
  EXPECT_EQ(files_.loadError(GetParam().yaml), want);
}

const std::string cameraPrefix =
    "platform:\n  transport: mqtt\n  device_id: d\n"
    "  mqtt: {broker_url: tcp://b, client_id: c, username: u, password: p}\n"
    "  remote_operations: {enabled: true, camera: {enabled: true, device: /dev/video0, id: ";

INSTANTIATE_TEST_SUITE_P(
    Rules, EscapeRuleTest,
    ::testing::Values(
        RuleCase{"totem_id_nbsp", R"(totem_id: "\_")" "\n",
                 "totem_id must be set: it identifies this totem to the platform"},
        RuleCase{"totem_id_next_line", R"(totem_id: "\N\L\P")" "\n",
                 "totem_id must be set: it identifies this totem to the platform"},
        RuleCase{"totem_id_trailing_next_line", R"(totem_id: "a\N")" "\n",
                 "totem_id must not have leading or trailing whitespace"},
        RuleCase{"totem_id_leading_hex_nbsp", R"(totem_id: "\xa0a")" "\n",
                 "totem_id must not have leading or trailing whitespace"},
        RuleCase{"totem_id_trailing_line_separator", R"(totem_id: "a\L")" "\n",
                 "totem_id must not have leading or trailing whitespace"},
        RuleCase{"relay_board_port", "relay_board: {enabled: true, port: \"\\_\"}\n",
                 "relay_board.port must be set when enabled"},
        RuleCase{"novastar_id", "novastar:\n  enabled: true\n  expected_controllers: 1\n  controllers:\n"
                                "    - {id: \"\\_\", model: mctrl300, port: /dev/a}\n",
                 "novastar.controllers[0].id must be set without surrounding whitespace"},
        RuleCase{"novastar_id_trailing", "novastar:\n  enabled: true\n  expected_controllers: 1\n  controllers:\n"
                                         "    - {id: \"a\\N\", model: mctrl300, port: /dev/a}\n",
                 "novastar.controllers[0].id must be set without surrounding whitespace"},
        RuleCase{"camera_id", cameraPrefix + "\"\\_\"}}\n",
                 "platform.remote_operations.camera.id must be set without surrounding whitespace"},
        RuleCase{"camera_id_trailing", cameraPrefix + "\"a\\N\"}}\n",
                 "platform.remote_operations.camera.id must be set without surrounding whitespace"},
        // Values quoted in messages print the code point, not a stray byte.
        RuleCase{"log_level", R"(log: {level: "\_x"})" "\n",
                 R"(log.level "\u00a0x" is not one of "debug", "info", "warn", "error")"},
        RuleCase{"log_format", R"(log: {format: "\Nx\e"})" "\n",
                 R"(log.format "\u0085x\x1b" is not one of "text", "json")"},
        RuleCase{"duration_message", "re300: {timeout: \"\\_5s\"}\n",
                 R"(parse config PATH: invalid duration "\u00a05s": time: invalid duration "\xc2\xa05s")"},
        RuleCase{"decoder_message", "re300: {baud: \"\\_\"}\n",
                 R"(parse config PATH: yaml: line 1: re300.baud: cannot decode the quoted text "\u00a0" as an integer)"}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace config
