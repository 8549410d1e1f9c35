// The validation pass through Load: one small file per rule with the exact
// message, files that must pass, and files that break two rules and must
// report the earlier one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/config/config.h"
#include "testing/temp_config.h"

namespace config {
namespace {

struct RuleCase {
  std::string name;
  std::string yaml;
  std::string message;  // empty: the file must load
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// The secret values used in the platform cases; no message may show them.
constexpr std::string_view secret = "s3cret";

class RuleTest : public ::testing::TestWithParam<RuleCase> {
 protected:
  testsupport::TempConfigDir files_;
};

TEST_P(RuleTest, ReportsTheRule) {
  const RuleCase& c = GetParam();
  auto cfg = files_.load(c.yaml);
  if (c.message.empty()) {
    EXPECT_TRUE(cfg.has_value()) << cfg.error().text();
    return;
  }
  ASSERT_FALSE(cfg.has_value()) << "loaded without error";
  EXPECT_EQ(cfg.error().text(), c.message);
  EXPECT_EQ(cfg.error().text().find(secret), std::string::npos);
}

std::string caseName(const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; }

// --- identity, log, RE300 link, poll, API -------------------------------------

const std::vector<RuleCase> identityLinkCases = {
    {"ID1_empty", "totem_id: \"\"\n", "totem_id must be set: it identifies this totem to the platform"},
    {"ID1_spaces", "totem_id: \"   \"\n", "totem_id must be set: it identifies this totem to the platform"},
    {"ID1_ideographic_space", "totem_id: \"\\u3000\\t\"\n",
     "totem_id must be set: it identifies this totem to the platform"},
    {"ID2_leading_space", "totem_id: \" t1\"\n", "totem_id must not have leading or trailing whitespace"},
    {"ID2_trailing_nbsp", "totem_id: \"t1\\u00a0\"\n", "totem_id must not have leading or trailing whitespace"},
    {"LG1_upper_case", "log: {level: INFO}\n",
     R"(log.level "INFO" is not one of "debug", "info", "warn", "error")"},
    {"LG2", "log: {format: xml}\n", R"(log.format "xml" is not one of "text", "json")"},
    {"mode_letter_case", "re300: {mode: Serial}\n",
     R"(re300.mode "Serial" is not one of "mock", "serial", "disabled")"},
    {"mode_empty", "re300: {mode: \"\"}\n", R"(re300.mode "" is not one of "mock", "serial", "disabled")"},
    {"MC1", "re300: {mode: serial}\n", R"(re300.port or a USB selector is required when re300.mode is "serial")"},
    {"MC2_not_MC1", "re300: {mode: serial, port: Auto}\n",
     R"(re300.port "auto" requires usb_vid, usb_pid, or usb_serial)"},
    {"MC3_double_prefix", "re300: {mode: serial, port: auto, usb_vid: 0x0x1}\n",
     R"(re300.usb_vid "0x0x1" must be one to four hexadecimal digits)"},
    {"MC3_five_digits", "re300: {mode: serial, port: auto, usb_vid: \"12345\"}\n",
     R"(re300.usb_vid "12345" must be one to four hexadecimal digits)"},
    {"MC3_prefix_alone", "re300: {mode: serial, port: auto, usb_vid: 0x}\n",
     R"(re300.usb_vid "0x" must be one to four hexadecimal digits)"},
    {"MC3_leading_space", "re300: {mode: serial, port: auto, usb_vid: \" 403\"}\n",
     R"(re300.usb_vid " 403" must be one to four hexadecimal digits)"},
    {"MC4", "re300: {mode: serial, port: auto, usb_vid: 0403, usb_pid: 12g4}\n",
     R"(re300.usb_pid "12g4" must be one to four hexadecimal digits)"},
    {"MC5_zero", "re300: {mode: serial, port: /dev/ttyUSB0, baud: 0}\n", "re300.baud must be positive, got 0"},
    {"MC5_negative", "re300: {mode: serial, port: /dev/ttyUSB0, baud: -9600}\n",
     "re300.baud must be positive, got -9600"},
    {"MC6_zero", "re300: {mode: serial, port: /dev/ttyUSB0, timeout: 0}\n", "re300.timeout must be positive"},
    {"MC6_negative", "re300: {mode: serial, port: /dev/ttyUSB0, timeout: -1s}\n",
     "re300.timeout must be positive"},
    {"MC7", "re300: {mode: serial, port: /dev/ttyUSB0, read_timeout: 0s}\n", "re300.read_timeout must be positive"},
    {"MC8_one_ns_over", "re300: {mode: serial, port: /dev/ttyUSB0, timeout: 2s, read_timeout: 2000000001ns}\n",
     "re300.read_timeout must not exceed re300.timeout"},
    {"MC9", "re300: {mode: serial, port: /dev/ttyUSB0, reconnect_delay: 0}\n",
     "re300.reconnect_delay must be positive"},
    {"MC10_four", "re300: {mode: serial, port: /dev/ttyUSB0, data_bits: 4}\n",
     "re300.data_bits must be between 5 and 8, got 4"},
    {"MC10_nine", "re300: {mode: serial, port: /dev/ttyUSB0, data_bits: 9}\n",
     "re300.data_bits must be between 5 and 8, got 9"},
    {"MC11", "re300: {mode: serial, port: /dev/ttyUSB0, parity: mark}\n",
     R"(re300.parity "mark" is not one of "none", "odd", "even")"},
    {"MC12", "re300: {mode: serial, port: /dev/ttyUSB0, stop_bits: 1.0}\n",
     R"(re300.stop_bits "1.0" is not one of "1", "1.5", "2")"},
    {"MC13", "re300: {mode: serial, port: /dev/ttyUSB0, flow_control: rtscts}\n",
     R"(re300.flow_control "rtscts" is not supported; only "none" is currently supported)"},
    {"MC14", "re300: {mode: serial, port: /dev/ttyUSB0, address: -1}\n", "re300.address must not be negative"},
    {"PO1", "poll: {status: 0}\n", "poll.status must be positive"},
    {"PO2", "poll: {slow: -1s}\n", "poll.slow must be positive"},
    {"AP1", "api: {listen: \"\"}\n", "api.listen must be set"},
    {"AP2_any_address", "api: {listen: \"0.0.0.0:8730\"}\n",
     R"(api.listen "0.0.0.0:8730" is not a loopback address: the API exposes device state and accepts control commands, and must not be reachable from the network)"},
    {"AP2_no_port", "api: {listen: localhost}\n",
     R"(api.listen "localhost" is not a loopback address: the API exposes device state and accepts control commands, and must not be reachable from the network)"},

    {"pass_defaults", "{}\n", ""},
    {"pass_mock_ignores_link", "re300: {mode: mock, baud: 0, parity: mark}\n", ""},
    {"pass_disabled_ignores_link", "re300: {mode: disabled, data_bits: 42, address: -5}\n", ""},
    {"pass_usb_serial_alone", "re300: {mode: serial, usb_serial: A10K}\n", ""},
    {"pass_auto_with_selector", "re300: {mode: serial, port: AUTO, usb_vid: 0X0403, usb_pid: 1a2b}\n", ""},
    {"pass_device_with_selectors", "re300: {mode: serial, port: /dev/ttyUSB0, usb_vid: 403}\n", ""},
    {"pass_read_timeout_equal", "re300: {mode: serial, port: /dev/ttyUSB0, timeout: 2s, read_timeout: 2s}\n", ""},
    {"pass_data_bits_5", "re300: {mode: serial, port: /dev/ttyUSB0, data_bits: 5, parity: even, stop_bits: 2}\n",
     ""},
    {"pass_data_bits_8", "re300: {mode: serial, port: /dev/ttyUSB0, data_bits: 8, stop_bits: \"1.5\"}\n", ""},
    {"pass_listen_ipv6", "api: {listen: \"[::1]:8730\"}\n", ""},
    {"pass_listen_loopback_net", "api: {listen: \"127.1.2.3:80\"}\n", ""},
    // The loopback test is textual: a host that begins with "127." passes
    // whether or not it is a dotted quad.
    {"pass_listen_short_form", "api: {listen: \"127.1:8730\"}\n", ""},
    {"pass_listen_leading_zero", "api: {listen: \"127.0.0.01:8730\"}\n", ""},
    {"pass_listen_name", "api: {listen: \"127.example.com:80\"}\n", ""},
};
INSTANTIATE_TEST_SUITE_P(IdentityLogLinkPollAPI, RuleTest, ::testing::ValuesIn(identityLinkCases), caseName);

// --- NovaStar and host ----------------------------------------------------------

const std::string oneController =
    "novastar:\n"
    "  enabled: true\n"
    "  expected_controllers: 1\n"
    "  controllers:\n"
    "    - {id: a, model: mctrl300, port: /dev/ttyUSB1}\n";

// A NovaStar section with the given controllers (flow mappings, one a line).
std::string novastar(std::initializer_list<std::string_view> controllers, int expected = 1,
                     std::string_view extra = "") {
  std::string yaml = "novastar:\n  enabled: true\n  expected_controllers: " + std::to_string(expected) + "\n";
  yaml += extra;
  yaml += "  controllers:\n";
  for (std::string_view c : controllers) yaml += "    - " + std::string(c) + "\n";
  return yaml;
}

const std::vector<RuleCase> novastarHostCases = {
    {"NS1", "novastar: {enabled: true}\n", "novastar.controllers must not be empty when enabled"},
    {"NS_null_controller_entry", novastar({"~"}),
     "novastar.controllers[0].id must be set without surrounding whitespace"},
    {"NS2_zero", novastar({"{id: a, model: mctrl300, port: /dev/a}"}, 0),
     "novastar.expected_controllers must be between 1 and configured controller count"},
    {"NS2_more_than_listed",
     novastar({"{id: a, model: mctrl300, port: /dev/a}", "{id: b, model: mctrl300, port: /dev/b}"}, 3),
     "novastar.expected_controllers must be between 1 and configured controller count"},
    {"NS3_interval", novastar({"{id: a, model: mctrl300, port: /dev/a}"}, 1, "  interval: 999ms\n"),
     "novastar interval must be at least 1s and timeout positive"},
    {"NS3_timeout", novastar({"{id: a, model: mctrl300, port: /dev/a}"}, 1, "  timeout: 0s\n"),
     "novastar interval must be at least 1s and timeout positive"},
    {"NS4", novastar({"{id: a, model: mctrl300, port: /dev/a}"}, 1, "  module_presence_interval: 4m59s\n"),
     "novastar module_presence_interval must be 0 or at least 5m"},
    {"NS5_empty_second",
     novastar({"{id: a, model: mctrl300, port: /dev/a}", "{id: \"\", model: mctrl300, port: /dev/b}"}),
     "novastar.controllers[1].id must be set without surrounding whitespace"},
    {"NS5_surrounding_space", novastar({"{id: \" a\", model: mctrl300, port: /dev/a}"}),
     "novastar.controllers[0].id must be set without surrounding whitespace"},
    {"NS6", novastar({"{id: a, model: mctrl300, port: /dev/a}", "{id: a, model: mctrl500, port: /dev/b}"}),
     R"(duplicate novastar controller id "a")"},
    {"NS7_upper_case", novastar({"{id: a, model: MCTRL300, port: /dev/a}"}),
     R"(novastar controller "a" has unsupported model "MCTRL300")"},
    {"NS7_unknown", novastar({"{id: a, model: mctrl700, port: /dev/a}"}),
     R"(novastar controller "a" has unsupported model "mctrl700")"},
    {"NS8", novastar({"{id: a, model: mctrl600}"}), R"(novastar controller "a" requires a port)"},
    {"NS9_letter_case",
     novastar({"{id: a, model: mctrl300, port: /dev/ttyUSB0}", "{id: b, model: mctrl300, port: /dev/ttyusb0}"}),
     R"(novastar controller "b" requires a unique port selector)"},
    {"NS9_before_NS12",
     novastar({"{id: a, model: mctrl300, port: auto, usb_serial: X1}",
               "{id: b, model: mctrl300, port: AUTO, usb_serial: x1, receiving_expected: -1}"}),
     R"(novastar controller "b" requires a unique port selector)"},
    {"NS10", novastar({"{id: a, model: mctrl300, port: auto}"}),
     R"(novastar controller "a" automatic port requires a USB selector)"},
    {"NS11", novastar({"{id: a, model: mctrl300, port: /dev/a, usb_ordinal: -1}"}),
     R"(novastar controller "a" usb_ordinal must not be negative)"},
    {"NS12", novastar({"{id: a, model: mctrl300, port: /dev/a, receiving_expected: -1}"}),
     R"(novastar controller "a" receiving_expected must not be negative)"},
    {"NS13",
     novastar({"{id: a, model: mctrl300, port: /dev/a, receiving_cards: [{output: 0, board: 3}, {board: 3}]}"}),
     R"(novastar controller "a" has duplicate receiving card 0:3)"},
    {"HS1", "host: {interval: 0}\n", "host.interval must be positive"},
    {"HS2", "host: {disk_path: var/lib}\n", "host.disk_path must be absolute when set"},
    {"HS3", "host: {disk_warn_free_bytes: 0}\n", "host.disk_warn_free_bytes must be positive"},
    {"HS4_over", "host: {disk_warn_free_percent: 100.5}\n",
     "host.disk_warn_free_percent must be greater than 0 and at most 100"},
    {"HS4_zero", "host: {disk_warn_free_percent: 0}\n",
     "host.disk_warn_free_percent must be greater than 0 and at most 100"},
    {"HS5", "host: {spool_warn_percent: -1}\n", "host.spool_warn_percent must be greater than 0 and at most 100"},
    {"HS6", "host: {agent_memory_warn_bytes: 0}\n", "host.agent_memory_warn_bytes must be positive"},
    {"HS7_path", "host: {process_names: [nginx, /usr/bin/foo]}\n",
     "host.process_names entries must be executable basenames without surrounding whitespace"},
    {"HS7_backslash", "host: {process_names: ['a\\b']}\n",
     "host.process_names entries must be executable basenames without surrounding whitespace"},
    {"HS7_trailing_space", "host: {process_names: [\"foo \"]}\n",
     "host.process_names entries must be executable basenames without surrounding whitespace"},
    {"HS7_blank", "host: {process_names: [\"\"]}\n",
     "host.process_names entries must be executable basenames without surrounding whitespace"},
    {"HS8", "host: {process_names: [nginx, NGINX]}\n", R"(host.process_names contains duplicate "NGINX")"},

    {"pass_novastar_disabled", "novastar: {enabled: false, expected_controllers: 0}\n", ""},
    {"pass_novastar_one", oneController, ""},
    {"pass_expected_equals_count",
     novastar({"{id: a, model: mctrl300, port: /dev/a}", "{id: A, model: mctrl500, port: /dev/b}"}, 2), ""},
    {"pass_interval_one_second", novastar({"{id: a, model: mctrl300, port: /dev/a}"}, 1, "  interval: 1s\n"), ""},
    {"pass_presence_5m", novastar({"{id: a, model: mctrl300, port: /dev/a}"}, 1, "  module_presence_interval: 5m\n"),
     ""},
    {"pass_presence_negative",
     novastar({"{id: a, model: mctrl300, port: /dev/a}"}, 1, "  module_presence_interval: -1s\n"), ""},
    {"pass_ordinals_differ",
     novastar({"{id: a, model: mctrl300, port: auto, usb_serial: X1}",
               "{id: b, model: mctrl300, port: auto, usb_serial: X1, usb_ordinal: 1}"},
              2),
     ""},
    {"pass_same_card_two_controllers",
     novastar({"{id: a, model: mctrl300, port: /dev/a, receiving_cards: [{output: 0, board: 3}]}",
               "{id: b, model: mctrl300, port: /dev/b, receiving_cards: [{output: 0, board: 3}]}"}),
     ""},
    {"pass_percent_100", "host: {disk_warn_free_percent: 100, spool_warn_percent: 100}\n", ""},
    // NaN is neither 0 or less nor above 100.
    {"pass_disk_percent_nan", "host: {disk_warn_free_percent: .nan}\n", ""},
    {"pass_spool_percent_nan", "host: {spool_warn_percent: .NAN}\n", ""},
    {"pass_host_disabled", "host: {enabled: false, interval: 0, process_names: [/x, /x]}\n", ""},
};
INSTANTIATE_TEST_SUITE_P(NovaStarHost, RuleTest, ::testing::ValuesIn(novastarHostCases), caseName);

// --- platform ------------------------------------------------------------------

std::string platform(std::string_view body) { return "platform:\n" + std::string(body); }

const std::string mqttCredentials =
    "  transport: mqtt\n"
    "  device_id: d1\n"
    "  mqtt:\n"
    "    broker_url: tcp://broker.example:1883\n"
    "    client_id: c1\n"
    "    username: s3cret-user\n"
    "    password: s3cret-pass\n";

const std::string httpsCredentials =
    "  transport: https\n"
    "  url: https://platform.example\n"
    "  device_id: d1\n"
    "  token: s3cret-token\n";

const std::vector<RuleCase> platformCases = {
    {"transport_upper_case", platform("  transport: HTTPS\n"),
     R"(platform.transport "HTTPS" is not one of "log", "https", "mqtt")"},
    {"HT1", platform("  transport: https\n  device_id: d1\n  token: s3cret\n"),
     R"(platform.url is required when platform.transport is "https")"},
    {"HT2_bare_host", platform("  transport: https\n  url: platform.example\n"),
     R"(platform.url "platform.example" must be an http(s) URL)"},
    {"HT2_ftp", platform("  transport: https\n  url: ftp://platform.example\n"),
     R"(platform.url "ftp://platform.example" must be an http(s) URL)"},
    {"HT2_no_host", platform("  transport: https\n  url: \"http:///path\"\n"),
     R"(platform.url "http:///path" must be an http(s) URL)"},
    {"HT3_despite_provisioning",
     platform("  transport: https\n  url: https://p.example\n  device_id: d1\n"
              "  provision_url: https://p.example/provision\n  bootstrap_token: s3cret\n"),
     "platform.device_id and platform.token must be set together"},
    {"HT4", platform("  transport: https\n  url: https://p.example\n  provision_url: https://p.example/p\n"),
     "platform.provision_url and platform.bootstrap_token must be set together"},
    {"HT5", platform("  transport: https\n  url: https://p.example\n"),
     "platform https requires device_id and token, or provision_url and bootstrap_token"},
    {"HT6",
     platform("  transport: https\n  url: https://p.example\n  provision_url: https://p.example/p\n"
              "  bootstrap_token: s3cret\n  identity_file: \"\"\n"),
     "platform.identity_file must be set"},
    {"HT7",
     platform("  transport: https\n  url: https://p.example\n  provision_url: p.example/provision\n"
              "  bootstrap_token: s3cret\n"),
     R"(platform.provision_url "p.example/provision" must be an http(s) URL)"},
    {"MQ1", platform("  transport: mqtt\n  device_id: d1\n  mqtt: {password: s3cret}\n"),
     "platform mqtt requires device and MQTT credentials, or provision_url and bootstrap_token"},
    {"MQ2", platform(mqttCredentials + "  provision_url: https://p.example/p\n"),
     "platform.provision_url and platform.bootstrap_token must be set together"},
    {"MQ3", platform(mqttCredentials + "  identity_file: \"\"\n"), "platform.identity_file must be set"},
    {"MQ4_websocket",
     platform("  transport: mqtt\n  device_id: d1\n  mqtt:\n    broker_url: ws://broker.example:1883\n"
              "    client_id: c1\n    username: s3cret\n    password: s3cret\n"),
     R"(platform.mqtt.broker_url "ws://broker.example:1883" must be an mqtt(s) or tcp/ssl URL)"},
    {"MQ4_no_host",
     platform("  transport: mqtt\n  device_id: d1\n  mqtt:\n    broker_url: \"broker.example:1883\"\n"
              "    client_id: c1\n    username: s3cret\n    password: s3cret\n"),
     R"(platform.mqtt.broker_url "broker.example:1883" must be an mqtt(s) or tcp/ssl URL)"},
    // A URL's user information may hold the MQTT user name or a password:
    // messages hide it whole.
    {"HT2_user_info", platform("  transport: https\n  url: \"ftp://u:s3cret@platform.example/x\"\n"),
     R"(platform.url "ftp://xxxxx@platform.example/x" must be an http(s) URL)"},
    {"HT2_user_info_unparsed", platform("  transport: https\n  url: \"https://u:s3cret@plat form/x@y\"\n"),
     R"(platform.url "https://xxxxx@y" must be an http(s) URL)"},
    {"HT2_slash_in_password", platform("  transport: https\n  url: \"https://bench:k9/s3cret@platform.example\"\n"),
     R"(platform.url "https://xxxxx@platform.example" must be an http(s) URL)"},
    {"HT2_slash_in_user", platform("  transport: https\n  url: \"ws://ben/s3cret:pw@b\"\n"),
     R"(platform.url "ws://xxxxx@b" must be an http(s) URL)"},
    {"HT7_no_scheme_separator",
     platform("  transport: https\n  url: https://p.example\n  provision_url: \"bench:s3cret@p.example\"\n"
              "  bootstrap_token: t\n"),
     R"(platform.provision_url "xxxxx@p.example" must be an http(s) URL)"},
    {"MQ4_slash_in_password",
     platform("  transport: mqtt\n  device_id: d1\n  mqtt:\n    broker_url: 'mqtts://bench:k9/s3cret@broker.example:8883'\n"
              "    client_id: c1\n    username: bench\n    password: k9/s3cret\n"),
     R"(platform.mqtt.broker_url "mqtts://xxxxx@broker.example:8883" must be an mqtt(s) or tcp/ssl URL)"},
    {"MQ4_single_slash",
     platform("  transport: mqtt\n  device_id: d1\n  mqtt:\n    broker_url: 'mqtt:/bench:s3cret@b'\n"
              "    client_id: c1\n    username: bench\n    password: s3cret\n"),
     R"(platform.mqtt.broker_url "xxxxx@b" must be an mqtt(s) or tcp/ssl URL)"},
    {"HT7_user_info",
     platform("  transport: https\n  url: https://p.example\n  provision_url: \"p://s3cret@\"\n"
              "  bootstrap_token: t\n"),
     R"(platform.provision_url "p://xxxxx@" must be an http(s) URL)"},
    {"MQ4_user_info",
     platform("  transport: mqtt\n  device_id: d1\n  mqtt:\n    broker_url: 'ws://u:s3cret@b'\n"
              "    client_id: c1\n    username: u\n    password: s3cret\n"),
     R"(platform.mqtt.broker_url "ws://xxxxx@b" must be an mqtt(s) or tcp/ssl URL)"},
    {"MQ5_slashes_only",
     "platform:\n  transport: mqtt\n  provision_url: x\n  bootstrap_token: s3cret\n  mqtt: {topic_root: ///}\n",
     "platform.mqtt.topic_root must be set"},
    {"MQ6_zero",
     "platform:\n  transport: mqtt\n  provision_url: x\n  bootstrap_token: s3cret\n  mqtt: {ack_timeout: 0}\n",
     "platform.mqtt.ack_timeout must be positive"},
    {"PF1", platform("  heartbeat: 0\n"),
     "platform.heartbeat must be positive: it is the only signal that detects a dead PC, a crashed agent or a "
     "severed network"},
    {"PF2", platform("  telemetry: -1s\n"), "platform.telemetry must be positive"},
    {"PF3", platform("  flush: 0\n"), "platform.flush must be positive"},
    {"PF4", platform("  spool_dir: \" \"\n"), "platform.spool_dir must be set"},
    {"PF5", platform("  spool_max: 0\n"), "platform.spool_max must be positive"},
    {"PF6", platform("  batch_size: 0\n"), "platform.batch_size must be positive"},
    {"PF7", platform("  batch_size: 101\n"), "platform.batch_size must not exceed collector limit 100"},
    {"RO1", platform("  remote_operations: {enabled: true}\n"),
     R"(platform.remote_operations requires platform.transport "https" or "mqtt")"},
    {"RO2", platform(httpsCredentials + "  remote_operations: {enabled: true}\n"),
     "platform.remote_operations.url must be an http(s) platform base URL"},
    {"RO3", platform(mqttCredentials + "  remote_operations: {enabled: true, poll_interval: 999ms}\n"),
     "platform.remote_operations.poll_interval must be at least 1s"},
    {"RO4", platform(mqttCredentials + "  remote_operations: {enabled: true, artifacts_dir: \"\\t\"}\n"),
     "platform.remote_operations.artifacts_dir must be set"},
    {"CM1",
     platform(mqttCredentials + "  remote_operations:\n    enabled: true\n"
                                "    camera: {enabled: true, id: \" front\", device: /dev/video0}\n"),
     "platform.remote_operations.camera.id must be set without surrounding whitespace"},
    {"CM2_empty", platform(mqttCredentials + "  remote_operations: {enabled: true, camera: {enabled: true}}\n"),
     "platform.remote_operations.camera.device must be an absolute path"},
    {"CM2_relative",
     platform(mqttCredentials +
              "  remote_operations: {enabled: true, camera: {enabled: true, device: video0}}\n"),
     "platform.remote_operations.camera.device must be an absolute path"},
    {"CM3_too_wide",
     platform(mqttCredentials + "  remote_operations:\n    enabled: true\n"
                                "    camera: {enabled: true, device: /dev/video0, width: 7681}\n"),
     "platform.remote_operations.camera dimensions are invalid"},
    {"CM3_no_height",
     platform(mqttCredentials + "  remote_operations:\n    enabled: true\n"
                                "    camera: {enabled: true, device: /dev/video0, height: 0}\n"),
     "platform.remote_operations.camera dimensions are invalid"},
    {"CM4_zero",
     platform(mqttCredentials + "  remote_operations:\n    enabled: true\n"
                                "    camera: {enabled: true, device: /dev/video0, frame_rate: 0}\n"),
     "platform.remote_operations.camera.frame_rate must be between 1 and 240"},
    {"CM4_over",
     platform(mqttCredentials + "  remote_operations:\n    enabled: true\n"
                                "    camera: {enabled: true, device: /dev/video0, frame_rate: 241}\n"),
     "platform.remote_operations.camera.frame_rate must be between 1 and 240"},
    {"CM5_negative",
     platform(mqttCredentials + "  remote_operations:\n    enabled: true\n"
                                "    camera: {enabled: true, device: /dev/video0, warmup_frames: -1}\n"),
     "platform.remote_operations.camera.warmup_frames must be between 0 and 300"},
    {"CM5_over",
     platform(mqttCredentials + "  remote_operations:\n    enabled: true\n"
                                "    camera: {enabled: true, device: /dev/video0, warmup_frames: 301}\n"),
     "platform.remote_operations.camera.warmup_frames must be between 0 and 300"},
    {"CM6_ffmpeg_blank",
     platform(mqttCredentials + "  remote_operations:\n    enabled: true\n"
                                "    camera: {enabled: true, device: /dev/video0, ffmpeg_path: \"   \"}\n"),
     "platform.remote_operations.camera timeout and ffmpeg_path must be set"},
    {"CM6_timeout",
     platform(mqttCredentials + "  remote_operations:\n    enabled: true\n"
                                "    camera: {enabled: true, device: /dev/video0, timeout: 0}\n"),
     "platform.remote_operations.camera timeout and ffmpeg_path must be set"},

    {"pass_https_credentials", platform(httpsCredentials), ""},
    {"pass_https_scheme_upper_case", platform("  transport: https\n  url: HTTP://p.example\n"
                                              "  device_id: d1\n  token: s3cret\n"),
     ""},
    {"pass_https_provisioning_only",
     platform("  transport: https\n  url: https://p.example\n  provision_url: https://p.example/p\n"
              "  bootstrap_token: s3cret\n"),
     ""},
    {"pass_mqtt_tcp", platform(mqttCredentials), ""},
    {"pass_mqtt_provisioning_skips_broker",
     platform("  transport: mqtt\n  provision_url: not-a-url\n  bootstrap_token: s3cret\n"
              "  mqtt: {broker_url: \"ws://x\"}\n"),
     ""},
    {"pass_batch_100", platform("  batch_size: 100\n"), ""},
    {"pass_remote_mqtt_without_url", platform(mqttCredentials + "  remote_operations: {enabled: true}\n"), ""},
    {"pass_camera_largest",
     platform(mqttCredentials + "  remote_operations:\n    enabled: true\n"
                                "    camera: {enabled: true, device: /dev/video0, width: 7680, height: 4320,"
                                " frame_rate: 240, warmup_frames: 0}\n"),
     ""},
};
INSTANTIATE_TEST_SUITE_P(Platform, RuleTest, ::testing::ValuesIn(platformCases), caseName);

// --- manufacturing hardware -------------------------------------------------

std::string relayBoard(std::string_view extra) {
  return "relay_board:\n  enabled: true\n  port: /dev/ttyUSB2\n" + std::string(extra);
}

const std::string allHardware =
    "re300: {mode: serial, port: /dev/ttyUSB0}\n" + oneController +
    "relay_board: {enabled: true, port: /dev/ttyUSB2}\n";

const std::vector<RuleCase> hardwareCases = {
    {"RB1", relayBoard("  interval: 0\n"), "relay_board.interval must be positive"},
    {"RB2_default_port", "relay_board: {enabled: true}\n", "relay_board.port must be set when enabled"},
    {"RB2_blank_port", "relay_board: {enabled: true, port: \" \"}\n", "relay_board.port must be set when enabled"},
    {"RB3", "relay_board: {enabled: true, port: auto}\n", "relay_board.port auto requires a USB selector"},
    {"RB4", relayBoard("  baud: 115200\n"), "relay_board.baud must be 4800, 9600, or 19200"},
    {"RB5", relayBoard("  address: 0\n"), "relay_board.address must be between 1 and 255"},
    {"RB6", relayBoard("  timeout: 0\n"), "relay_board.timeout must be positive"},
    {"RB7_out_of_range", relayBoard("  sending_power_relay: 0\n"),
     "relay_board.sending_power_relay must be between 1 and 4"},
    {"RB7_sending_and_audible", relayBoard("  sending_power_relay: 3\n"),
     "relay 3 is assigned to both relay_board.sending_power_relay and relay_board.audible_relays[0]"},
    {"RB7_audible_twice", relayBoard("  audible_relays: [3, 3]\n"),
     "relay 3 is assigned to both relay_board.audible_relays[0] and relay_board.audible_relays[1]"},
    {"RB7_reserved_out_of_range", relayBoard("  reserved_relays: [5]\n"),
     "relay_board.reserved_relays[0] must be between 1 and 4"},
    {"RB7_reserved_taken", relayBoard("  reserved_relays: [2, 4]\n"),
     "relay 4 is assigned to both relay_board.audible_relays[1] and relay_board.reserved_relays[1]"},
    {"CR1", "carrier: {enabled: true, i2c_device: i2c-1}\n", "carrier.i2c_device must be an absolute path"},
    {"CR2", "carrier: {enabled: true, eeprom_address: 0}\n", "carrier.eeprom_address must be non-zero"},
    {"CR3", "carrier: {enabled: true, watchdog: {enabled: true, address: 0}}\n",
     "carrier.watchdog.address must be non-zero"},
    {"CR4", "carrier: {enabled: true, watchdog: {enabled: true, refresh_interval: 500ms}}\n",
     "carrier.watchdog.refresh_interval must be at least 1s"},
    {"MT1", allHardware + "manufacturing_test: {enabled: true, profile: test-profile.yaml}\n",
     "manufacturing_test.profile must be absolute when enabled"},
    {"MT2", allHardware + "manufacturing_test: {enabled: true, state_dir: \" \"}\n",
     "manufacturing_test.state_dir must be set when enabled"},
    {"MT3", allHardware + "manufacturing_test: {enabled: true, commissioning_status: \"\"}\n",
     "manufacturing_test.commissioning_status must be set when enabled"},
    {"MT4_mock_mode",
     oneController + "relay_board: {enabled: true, port: /dev/ttyUSB2}\nmanufacturing_test: {enabled: true}\n",
     "manufacturing_test requires relay_board, serial RE300, and NovaStar hardware enabled"},
    {"MT4_no_relay_board",
     "re300: {mode: serial, port: /dev/ttyUSB0}\n" + oneController + "manufacturing_test: {enabled: true}\n",
     "manufacturing_test requires relay_board, serial RE300, and NovaStar hardware enabled"},

    {"pass_relay_board_defaults", relayBoard(""), ""},
    {"pass_relay_board_empty_lists", relayBoard("  baud: 19200\n  audible_relays: []\n  reserved_relays: ~\n"), ""},
    // A null list entry is an entry with the zero value, which the rules see.
    {"RB7_null_audible_entry", relayBoard("  audible_relays: [3, ~]\n"),
     "relay_board.audible_relays[1] must be between 1 and 4"},
    {"RB7_null_reserved_entry", relayBoard("  reserved_relays:\n    -\n"),
     "relay_board.reserved_relays[0] must be between 1 and 4"},
    {"pass_auto_with_selector", "relay_board: {enabled: true, port: Auto, usb_serial: RB1}\n", ""},
    {"pass_carrier_defaults", "carrier: {enabled: true}\n", ""},
    {"pass_watchdog_off_ignores_address", "carrier: {enabled: true, watchdog: {address: 0}}\n", ""},
    {"pass_manufacturing_test", allHardware + "manufacturing_test: {enabled: true}\n", ""},
};
INSTANTIATE_TEST_SUITE_P(Hardware, RuleTest, ::testing::ValuesIn(hardwareCases), caseName);

// --- order of the pass: a file that breaks two rules reports the earlier one ---

const std::vector<RuleCase> orderCases = {
    {"identity_before_log", "totem_id: \"\"\nlog: {level: loud}\n",
     "totem_id must be set: it identifies this totem to the platform"},
    {"level_before_format", "log: {level: loud, format: xml}\n",
     R"(log.level "loud" is not one of "debug", "info", "warn", "error")"},
    {"log_before_re300", "log: {format: xml}\nre300: {mode: serial}\n",
     R"(log.format "xml" is not one of "text", "json")"},
    {"MC5_before_AP1", "api: {listen: \"\"}\nre300: {mode: serial, port: /dev/ttyUSB0, baud: 0}\n",
     "re300.baud must be positive, got 0"},
    {"re300_before_novastar", "novastar: {enabled: true}\nre300: {mode: serial}\n",
     R"(re300.port or a USB selector is required when re300.mode is "serial")"},
    {"novastar_before_host", "host: {interval: 0}\nnovastar: {enabled: true}\n",
     "novastar.controllers must not be empty when enabled"},
    {"host_before_poll", "poll: {status: 0}\nhost: {interval: 0}\n", "host.interval must be positive"},
    {"poll_before_api", "api: {listen: \"\"}\npoll: {slow: 0}\n", "poll.slow must be positive"},
    {"api_before_platform", "platform: {transport: nope}\napi: {listen: \"\"}\n", "api.listen must be set"},
    {"transport_before_reporting", "platform: {transport: nope, heartbeat: 0}\n",
     R"(platform.transport "nope" is not one of "log", "https", "mqtt")"},
    {"reporting_before_remote_operations", "platform: {batch_size: 101, remote_operations: {enabled: true}}\n",
     "platform.batch_size must not exceed collector limit 100"},
    {"platform_before_relay_board", "relay_board: {enabled: true}\nplatform: {flush: 0}\n",
     "platform.flush must be positive"},
    {"relay_board_before_manufacturing_test", "relay_board: {enabled: true}\nmanufacturing_test: {enabled: true}\n",
     "relay_board.port must be set when enabled"},
    {"relay_board_before_carrier", "carrier: {enabled: true, eeprom_address: 0}\nrelay_board: {enabled: true}\n",
     "relay_board.port must be set when enabled"},
    {"carrier_before_manufacturing_test", "carrier: {enabled: true, eeprom_address: 0}\nmanufacturing_test: {enabled: true}\n",
     "carrier.eeprom_address must be non-zero"},
    {"first_controller_first",
     novastar({"{id: a, model: bad, port: /dev/a}", "{id: \"\", model: mctrl300, port: /dev/b}"}),
     R"(novastar controller "a" has unsupported model "bad")"},
};
INSTANTIATE_TEST_SUITE_P(Order, RuleTest, ::testing::ValuesIn(orderCases), caseName);

// --- the two helper functions ------------------------------------------------

TEST(ValidateUSBID, AcceptsOneToFourHexDigits) {
  for (std::string_view v : {"", "0x1A2b", "1a2b", "0X0403", "403", "0", "0xffff", "FFFF"}) {
    EXPECT_FALSE(validateUSBID("re300.usb_vid", v)) << v;
  }
}

TEST(ValidateUSBID, RefusesOtherForms) {
  for (std::string_view v : {"0x", "12345", "0x0x1", "12g4", " 403", "403 ", "-403", "+403", "04:03", "0x12345",
                             "x403", "\xef\xbc\x91"}) {
    base::Error err = validateUSBID("relay.vid", v);
    ASSERT_TRUE(err) << v;
  }
  EXPECT_EQ(validateUSBID("re300.usb_pid", "0x0x1").text(),
            R"(re300.usb_pid "0x0x1" must be one to four hexadecimal digits)");
}

TEST(IsLoopback, JudgesTheHostPart) {
  struct Case {
    std::string_view addr;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8730", true},  {"localhost:8730", true},   {"127.1.2.3:80", true},
      {"[::1]:8730", true},      {"127.0.0.1:", true},       {"::1:8730", true},
      {"0.0.0.0:8730", false},   {":8730", false},           {"localhost", false},
      {"LOCALHOST:8730", false}, {"192.168.1.10:8730", false}, {"[::]:8730", false},
      {"127.0.0.1", false},      {"", false},               {"127:8730", false},
      // Textual: nothing is parsed or looked up.
      {"127.1:8730", true},      {"127.0.0.01:8730", true}, {"127.example.com:80", true},
      {"127.:x", true},          {"127.0.0.1.example.com:80", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isLoopback(c.addr), c.loopback) << c.addr;
}

TEST(Validate, DefaultRecordPasses) { EXPECT_FALSE(Default().Validate()); }

TEST(Validate, IsRepeatableAndChangesNothing) {
  Config cfg = Default();
  cfg.RE300.Mode = "serial";
  const Config before = cfg;
  base::Error first = cfg.Validate();
  base::Error second = cfg.Validate();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.text(), second.text());
  EXPECT_EQ(cfg, before);
}

}  // namespace
}  // namespace config
