#include "internal/config/decode.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/config/scalar.h"

namespace config {
namespace {

// Values printed in decoder errors are cut to this many bytes, so a huge
// scalar does not make a huge message.
constexpr std::size_t maxShownValue = 40;

std::string shown(std::string_view value) {
  if (value.size() <= maxShownValue) return base::quote(value);
  std::size_t cut = maxShownValue;
  // Back up to the start of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return base::quote(value.substr(0, cut)) + "...";
}

// Keys of this file are names such as "read_timeout". A key that holds other
// characters is often a value run into its key ("password:s3cret" in a flow
// mapping, "token s3cret"), so messages show a key only up to its first
// character outside the name characters.
std::string shownKey(std::string_view key) {
  std::size_t end = 0;
  while (end < key.size() && end < maxShownValue) {
    char c = key[end];
    bool name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '-' || c == '.';
    if (!name) break;
    ++end;
  }
  if (end == key.size()) return base::quote(key);
  return base::quote(key.substr(0, end)) + "...";
}

const std::string& textOf(const YamlNode& node) { return node.value; }

std::string describe(std::string_view path) {
  return path.empty() ? std::string("the configuration") : std::string(path);
}

std::string_view kindName(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::sequence:
      return "a sequence";
    case YamlNode::Kind::mapping:
      return "a mapping";
    case YamlNode::Kind::scalar:
      return "a scalar";
    default:
      return "a null";
  }
}

bool isNull(const YamlNode& node) { return node.kind == YamlNode::Kind::null; }
bool isScalar(const YamlNode& node) { return node.kind == YamlNode::Kind::scalar; }
bool isMapping(const YamlNode& node) { return node.kind == YamlNode::Kind::mapping; }
bool isSequence(const YamlNode& node) { return node.kind == YamlNode::Kind::sequence; }

// Quoted scalars ("8", '8'), block scalars and scalars tagged !!str are text,
// never numbers or booleans.
bool isTextScalar(const YamlNode& node) { return node.text; }

std::string childPath(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  return fmt::format("{}.{}", path, key);
}

base::Error expected(const YamlNode& node, std::string_view path, std::string_view want) {
  return decodeError(node, fmt::format("{}: expected {}, found {}", describe(path), want, kindName(node)));
}

base::Error cannotDecode(const YamlNode& node, std::string_view path, std::string_view want) {
  std::string_view quoted = isTextScalar(node) ? "the quoted text " : "";
  return decodeError(node, fmt::format("{}: cannot decode {}{} as {}", describe(path), quoted,
                                       shown(textOf(node)), want));
}

// --- the decoding functions, one overload per field type -------------------

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, std::string& out);
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, bool& out);
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, double& out);
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, Duration& out);
template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, T& out);
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path,
                        std::optional<std::int64_t>& out);
template <class T>
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, std::vector<T>& out);

#define CONFIG_DECLARE_RECORD(Type) \
  base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, Type& out);
CONFIG_DECLARE_RECORD(Config)
CONFIG_DECLARE_RECORD(LogConfig)
CONFIG_DECLARE_RECORD(APIConfig)
CONFIG_DECLARE_RECORD(RE300Config)
CONFIG_DECLARE_RECORD(NovaStarConfig)
CONFIG_DECLARE_RECORD(NovaStarControllerConfig)
CONFIG_DECLARE_RECORD(NovaStarReceivingCardConfig)
CONFIG_DECLARE_RECORD(HostConfig)
CONFIG_DECLARE_RECORD(PollConfig)
CONFIG_DECLARE_RECORD(PlatformConfig)
CONFIG_DECLARE_RECORD(MQTTConfig)
CONFIG_DECLARE_RECORD(RemoteOperationsConfig)
CONFIG_DECLARE_RECORD(CameraConfig)
CONFIG_DECLARE_RECORD(RelayBoardConfig)
CONFIG_DECLARE_RECORD(CarrierConfig)
CONFIG_DECLARE_RECORD(CarrierWatchdogConfig)
CONFIG_DECLARE_RECORD(ManufacturingTestConfig)
#undef CONFIG_DECLARE_RECORD

// One declared key of a record and how to decode its value.
struct Field {
  std::string_view key;
  std::function<base::Error(Decoder&, const YamlNode&, const std::string&)> decode;
};

template <class T>
Field field(std::string_view key, T& target) {
  return Field{key, [&target](Decoder& d, const YamlNode& node, const std::string& path) {
                 return decodeValue(d, node, path, target);
               }};
}

// The key text of a mapping entry; keys must be scalars (a null key reads as
// the empty text).
base::Result<std::string_view> keyText(const YamlNode& key, std::string_view path) {
  if (isNull(key)) return std::string_view();
  if (!isScalar(key)) {
    return std::unexpected(decodeError(
        key, fmt::format("{}: mapping keys must be scalars, found {}", describe(path), kindName(key))));
  }
  return std::string_view(textOf(key));
}

// Every key once, before any value is decoded.
base::Error checkRepeatedKeys(const YamlNode& node, std::string_view path) {
  std::unordered_map<std::string_view, int> firstLine;
  for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
    const YamlNode& keyNode = *node.items[i];
    base::Result<std::string_view> key = keyText(keyNode, path);
    if (!key) return key.error();
    auto [pos, inserted] = firstLine.try_emplace(*key, keyNode.line);
    if (!inserted) {
      return decodeError(keyNode, fmt::format("{}: mapping key {} already defined at line {}",
                                              describe(path), shownKey(pos->first), pos->second));
    }
  }
  return {};
}

// The keys already given to the record being decoded. A mapping merged in
// with "<<" decodes only the keys that are not in it yet, so a key that the
// mapping gives itself wins over a merged one, and an earlier merged mapping
// wins over a later one.
using Claimed = std::unordered_set<std::string_view>;

base::Error decodeMapping(Decoder& d, const YamlNode& node, const std::string& path,
                          std::initializer_list<Field> fields, Claimed& claimed);

// Decodes the mappings named by the merge key of node: one mapping, or a
// sequence of mappings taken in order.
base::Error decodeMerged(Decoder& d, const YamlNode& node, const YamlNode& sources,
                         const std::string& path, std::initializer_list<Field> fields, Claimed& claimed) {
  std::vector<const YamlNode*> list;
  if (isMapping(sources)) {
    list.push_back(&sources);
  } else if (isSequence(sources)) {
    if (auto err = d.visit(sources)) return err;
    list = sources.items;
  }
  bool allMappings = !list.empty() || isSequence(sources);
  for (const YamlNode* source : list) allMappings = allMappings && isMapping(*source);
  if (!allMappings) {
    return decodeError(sources, fmt::format("{}: map merge requires map or sequence of maps as the value",
                                            describe(path)));
  }
  if (auto err = d.enterMerge(node)) return err;
  for (const YamlNode* source : list) {
    if (auto err = d.checkMergeSource(*source)) {
      d.leaveMerge();
      return err;
    }
    if (auto err = decodeMapping(d, *source, path, fields, claimed)) {
      d.leaveMerge();
      return err;
    }
  }
  d.leaveMerge();
  return {};
}

base::Error decodeMapping(Decoder& d, const YamlNode& node, const std::string& path,
                          std::initializer_list<Field> fields, Claimed& claimed) {
  if (auto err = d.visit(node)) return err;
  if (isNull(node)) return {};
  if (!isMapping(node)) return expected(node, path, "a mapping");
  if (auto err = checkRepeatedKeys(node, path)) return err;
  const YamlNode* merge = nullptr;
  for (std::size_t i = 0; i + 1 < node.items.size(); i += 2) {
    const YamlNode& keyNode = *node.items[i];
    const YamlNode& value = *node.items[i + 1];
    base::Result<std::string_view> keyOrError = keyText(keyNode, path);
    if (!keyOrError) return keyOrError.error();
    std::string_view key = *keyOrError;
    if (keyNode.merge) {
      merge = &value;
      continue;
    }
    if (!claimed.emplace(key).second) continue;  // given by the mapping this one is merged into
    const Field* match = nullptr;
    for (const Field& f : fields) {
      if (f.key == key) {
        match = &f;
        break;
      }
    }
    if (match == nullptr) {
      return decodeError(keyNode, fmt::format("field {} not found in {}", shownKey(key), describe(path)));
    }
    if (auto err = match->decode(d, value, childPath(path, match->key))) return err;
  }
  if (merge != nullptr) return decodeMerged(d, node, *merge, path, fields, claimed);
  return {};
}

base::Error decodeRecord(Decoder& d, const YamlNode& node, const std::string& path,
                         std::initializer_list<Field> fields) {
  Claimed claimed;
  return decodeMapping(d, node, path, fields, claimed);
}

// --- scalars -----------------------------------------------------------------

// Common entry of the scalar decoders: counts the node and sorts out nulls
// (keep the field) and collections (an error). Returns whether a scalar is
// there to decode.
base::Result<bool> scalarEntry(Decoder& d, const YamlNode& node, const std::string& path,
                               std::string_view want) {
  if (auto err = d.visit(node)) return std::unexpected(err);
  if (isNull(node)) return false;
  if (!isScalar(node)) return std::unexpected(expected(node, path, want));
  return true;
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, std::string& out) {
  base::Result<bool> present = scalarEntry(d, node, path, "a text");
  if (!present) return present.error();
  if (!*present) return {};
  out = textOf(node);
  return {};
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, bool& out) {
  base::Result<bool> present = scalarEntry(d, node, path, "a boolean");
  if (!present) return present.error();
  if (!*present) return {};
  std::optional<bool> value;
  if (!isTextScalar(node)) value = parseYAMLBool(textOf(node));
  if (!value) return cannotDecode(node, path, "a boolean");
  out = *value;
  return {};
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, double& out) {
  base::Result<bool> present = scalarEntry(d, node, path, "a number");
  if (!present) return present.error();
  if (!*present) return {};
  if (isTextScalar(node)) return cannotDecode(node, path, "a number");
  const std::string& text = textOf(node);
  YAMLInt i = parseYAMLInt(text);
  if (i.status == YAMLInt::Status::ok) {
    double magnitude = static_cast<double>(i.magnitude);
    out = i.negative ? -magnitude : magnitude;
    return {};
  }
  std::optional<double> value = parseYAMLFloat(text);
  if (!value) return cannotDecode(node, path, "a number");
  out = *value;
  return {};
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, Duration& out) {
  base::Result<bool> present = scalarEntry(d, node, path, "a duration");
  if (!present) return present.error();
  if (!*present) return {};
  return out.UnmarshalYAML(node);
}

using Wide = __int128;

// The integer a scalar stands for, as a 128-bit value, or an error naming the
// problem. Integral floating-point forms (8.0, 1e5) are integers; numbers with
// a fraction are refused rather than truncated.
base::Result<Wide> integerOf(const YamlNode& node, const std::string& path) {
  if (isTextScalar(node)) return std::unexpected(cannotDecode(node, path, "an integer"));
  const std::string& text = textOf(node);
  YAMLInt i = parseYAMLInt(text);
  switch (i.status) {
    case YAMLInt::Status::ok:
      return i.negative ? -static_cast<Wide>(i.magnitude) : static_cast<Wide>(i.magnitude);
    case YAMLInt::Status::overflow:
      return std::unexpected(decodeError(node, fmt::format("{}: {} is out of range", describe(path), shown(text))));
    case YAMLInt::Status::notInteger:
      break;
  }
  std::optional<double> f = parseYAMLFloat(text);
  if (!f) return std::unexpected(cannotDecode(node, path, "an integer"));
  if (!std::isfinite(*f) || *f >= 0x1p64 || *f <= -0x1p64) {
    return std::unexpected(decodeError(node, fmt::format("{}: {} is out of range", describe(path), shown(text))));
  }
  if (std::trunc(*f) != *f) {
    return std::unexpected(
        decodeError(node, fmt::format("{}: {} is not a whole number", describe(path), shown(text))));
  }
  return static_cast<Wide>(*f);
}

template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, T& out) {
  base::Result<bool> present = scalarEntry(d, node, path, "an integer");
  if (!present) return present.error();
  if (!*present) return {};
  base::Result<Wide> integer = integerOf(node, path);
  if (!integer) return integer.error();
  const Wide value = *integer;
  constexpr Wide lo = std::numeric_limits<T>::min();
  constexpr Wide hi = std::numeric_limits<T>::max();
  if (value < lo || value > hi) {
    return decodeError(node, fmt::format("{}: {} is out of range ({} to {})", describe(path),
                                         shown(textOf(node)), std::numeric_limits<T>::min(),
                                         std::numeric_limits<T>::max()));
  }
  out = static_cast<T>(value);
  return {};
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path,
                        std::optional<std::int64_t>& out) {
  if (isNull(node)) {
    if (auto err = d.visit(node)) return err;
    out.reset();
    return {};
  }
  std::int64_t value = out.value_or(0);
  if (auto err = decodeValue(d, node, path, value)) return err;
  out = value;
  return {};
}

// A list in the file replaces the field's list whole; each entry starts from
// its type's zero value, so a null entry ("- ~", or "-" with nothing after
// it) is an entry that keeps the zero value.
template <class T>
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, std::vector<T>& out) {
  if (auto err = d.visit(node)) return err;
  if (isNull(node)) {
    out.clear();
    return {};
  }
  if (!isSequence(node)) return expected(node, path, "a sequence");
  out.clear();
  out.reserve(node.items.size());
  for (std::size_t index = 0; index < node.items.size(); ++index) {
    out.emplace_back();
    if (auto err = decodeValue(d, *node.items[index], fmt::format("{}[{}]", path, index), out.back())) return err;
  }
  return {};
}

// --- records -----------------------------------------------------------------

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, Config& out) {
  return decodeRecord(d, node, path,
                      {field("totem_id", out.TotemID), field("log", out.Log), field("api", out.API),
                       field("re300", out.RE300), field("novastar", out.NovaStar),
                       field("host", out.Host), field("poll", out.Poll),
                       field("platform", out.Platform), field("relay_board", out.RelayBoard),
                       field("carrier", out.Carrier),
                       field("manufacturing_test", out.ManufacturingTest)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, LogConfig& out) {
  return decodeRecord(d, node, path, {field("level", out.Level), field("format", out.Format)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, APIConfig& out) {
  return decodeRecord(d, node, path, {field("listen", out.Listen)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, RE300Config& out) {
  return decodeRecord(
      d, node, path,
      {field("mode", out.Mode), field("port", out.Port), field("usb_vid", out.USBVID),
       field("usb_pid", out.USBPID), field("usb_serial", out.USBSerialNumber),
       field("baud", out.Baud), field("data_bits", out.DataBits), field("parity", out.Parity),
       field("stop_bits", out.StopBits), field("flow_control", out.FlowControl),
       field("address", out.Address), field("read_timeout", out.ReadTimeout),
       field("timeout", out.Timeout), field("reconnect_delay", out.ReconnectDelay)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, NovaStarConfig& out) {
  return decodeRecord(d, node, path,
                      {field("enabled", out.Enabled), field("expected_controllers", out.ExpectedControllers),
                       field("interval", out.Interval), field("timeout", out.Timeout),
                       field("module_presence_interval", out.ModulePresenceInterval),
                       field("controllers", out.Controllers)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path,
                        NovaStarControllerConfig& out) {
  return decodeRecord(
      d, node, path,
      {field("id", out.ID), field("model", out.Model), field("port", out.Port),
       field("usb_vid", out.USBVID), field("usb_pid", out.USBPID), field("usb_serial", out.USBSerial),
       field("usb_ordinal", out.USBOrdinal), field("required", out.Required),
       field("output", out.Output), field("board", out.Board),
       field("receiving_expected", out.ReceivingExpected),
       field("receiving_cards", out.ReceivingCards)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path,
                        NovaStarReceivingCardConfig& out) {
  return decodeRecord(d, node, path, {field("output", out.Output), field("board", out.Board)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, HostConfig& out) {
  return decodeRecord(
      d, node, path,
      {field("enabled", out.Enabled), field("alerts_enabled", out.AlertsEnabled),
       field("interval", out.Interval), field("disk_path", out.DiskPath),
       field("disk_warn_free_bytes", out.DiskWarnFreeBytes),
       field("disk_warn_free_percent", out.DiskWarnFreePercent),
       field("spool_warn_percent", out.SpoolWarnPercent),
       field("agent_memory_warn_bytes", out.AgentMemoryWarnBytes),
       field("process_names", out.ProcessNames)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, PollConfig& out) {
  return decodeRecord(d, node, path,
                      {field("status", out.Status), field("slow", out.Slow),
                       field("power_supply", out.PowerSupply)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, PlatformConfig& out) {
  return decodeRecord(
      d, node, path,
      {field("transport", out.Transport), field("url", out.URL), field("device_id", out.DeviceID),
       field("token", out.Token), field("provision_url", out.ProvisionURL),
       field("bootstrap_token", out.BootstrapToken), field("identity_file", out.IdentityFile),
       field("mqtt", out.MQTT), field("heartbeat", out.Heartbeat), field("telemetry", out.Telemetry),
       field("flush", out.Flush), field("spool_dir", out.SpoolDir), field("spool_max", out.SpoolMax),
       field("batch_size", out.BatchSize), field("remote_operations", out.RemoteOperations)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, MQTTConfig& out) {
  return decodeRecord(
      d, node, path,
      {field("broker_url", out.BrokerURL), field("client_id", out.ClientID),
       field("username", out.Username), field("password", out.Password), field("ca_file", out.CAFile),
       field("topic_root", out.TopicRoot), field("ack_timeout", out.ACKTimeout)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path,
                        RemoteOperationsConfig& out) {
  return decodeRecord(d, node, path,
                      {field("enabled", out.Enabled), field("url", out.URL),
                       field("poll_interval", out.PollInterval),
                       field("artifacts_dir", out.ArtifactsDir), field("camera", out.Camera)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, CameraConfig& out) {
  return decodeRecord(
      d, node, path,
      {field("enabled", out.Enabled), field("id", out.ID), field("device", out.Device),
       field("width", out.Width), field("height", out.Height), field("frame_rate", out.FrameRate),
       field("warmup_frames", out.WarmupFrames), field("timeout", out.Timeout),
       field("ffmpeg_path", out.FFmpegPath)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, RelayBoardConfig& out) {
  return decodeRecord(
      d, node, path,
      {field("enabled", out.Enabled), field("interval", out.Interval), field("port", out.Port),
       field("usb_vid", out.USBVID), field("usb_pid", out.USBPID), field("usb_serial", out.USBSerial),
       field("baud", out.Baud), field("address", out.Address), field("timeout", out.Timeout),
       field("sending_power_relay", out.SendingPowerRelay),
       field("coil_on_cuts_sending_power", out.CoilOnCutsSendingPower),
       field("audible_relays", out.AudibleRelays), field("reserved_relays", out.ReservedRelays)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, CarrierConfig& out) {
  return decodeRecord(d, node, path,
                      {field("enabled", out.Enabled), field("i2c_device", out.I2CDevice),
                       field("eeprom_address", out.EEPROMAddress), field("watchdog", out.Watchdog)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path,
                        CarrierWatchdogConfig& out) {
  return decodeRecord(d, node, path,
                      {field("enabled", out.Enabled), field("address", out.Address),
                       field("refresh_interval", out.RefreshInterval)});
}

base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path,
                        ManufacturingTestConfig& out) {
  return decodeRecord(
      d, node, path,
      {field("enabled", out.Enabled), field("profile", out.Profile), field("state_dir", out.StateDir),
       field("control_token", out.ControlToken),
       field("commissioning_status", out.CommissioningStatus)});
}

}  // namespace

base::Error decodeError(const YamlNode& node, std::string_view text) {
  if (node.line <= 0) return base::newError(fmt::format("yaml: {}", text));
  return base::newError(fmt::format("yaml: line {}: {}", node.line, text));
}

base::Result<std::optional<std::string>> scalarText(const YamlNode& node, std::string_view want) {
  if (isNull(node)) return std::nullopt;
  if (!isScalar(node)) {
    return std::unexpected(decodeError(node, fmt::format("expected {}, found {}", want, kindName(node))));
  }
  return textOf(node);
}

base::Error Decoder::decode(const YamlNode& root, Config& out) {
  return decodeValue(*this, root, std::string(), out);
}

base::Error Decoder::visit(const YamlNode& node) {
  if (++decoded_ > maxDecodedNodes) {
    return decodeError(node, "document contains excessive aliasing");
  }
  return {};
}

base::Error Decoder::enterMerge(const YamlNode& mapping) {
  if (merging_.size() >= maxMergeDepth) return decodeError(mapping, "merge keys are nested too deeply");
  merging_.push_back(&mapping);
  return {};
}

void Decoder::leaveMerge() { merging_.pop_back(); }

// A mapping that merges itself, directly or through the mappings it merges,
// would be decoded for ever.
base::Error Decoder::checkMergeSource(const YamlNode& source) const {
  for (const YamlNode* m : merging_) {
    if (m == &source) return decodeError(source, "anchor value contains itself");
  }
  return {};
}

}  // namespace config
