// The seam between the decoding engine (decode.cpp) and the key tables of
// the records (record_keys.cpp): a record is decoded by naming its keys and
// the fields they fill, and the engine does the rest. Nothing else includes
// this file; what the rest of the configuration uses is in decode.h.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/config/yaml_document.h"

namespace config::decoding {

// One document's decoding. Its state (the budget of decoded nodes against
// aliases, the merges under way) is the engine's own.
class Decoder;

// Decodes node over out, one overload per field type: a null keeps out as it
// is, anything else must fit the type. path names the field in errors.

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

// Decodes node as a mapping of the record at path whose keys are fields:
// every key must be among them, none given twice, merge keys followed.
base::Error decodeRecord(Decoder& d, const YamlNode& node, const std::string& path,
                         std::initializer_list<Field> fields);

}  // namespace config::decoding
