#include "internal/re300/message_codec.h"

#include <fmt/format.h>
#include <google/protobuf/stubs/logging.h>

#include "internal/re300/required_fields.h"

#include <limits>
#include <mutex>

namespace re300 {

void silenceRuntimeLog() {
  static std::once_flag once;
  std::call_once(once, [] { google::protobuf::SetLogHandler(nullptr); });
}

namespace {

// The required fields m lacks, named as the full runtime's
// InitializationErrorString names them; the lite runtime (envobench's) cannot
// name them itself. Messages from outside the card's schema keep the
// runtime's text.
std::string missingRequired(const google::protobuf::MessageLite& m) {
  std::string names = missingFields(m);
  return names.empty() ? m.InitializationErrorString() : names;
}

}  // namespace

base::Result<std::string> marshal(const google::protobuf::MessageLite& m) {
  silenceRuntimeLog();
  if (!m.IsInitialized()) {
    return std::unexpected(base::newError(
        fmt::format("Can't serialize message of type \"{}\" because it is missing required fields: {}",
                    m.GetTypeName(), missingRequired(m))));
  }
  std::string out;
  if (!m.SerializePartialToString(&out)) {
    return std::unexpected(
        base::newError(fmt::format("Can't serialize message of type \"{}\"", m.GetTypeName())));
  }
  return out;
}

base::Error unmarshal(std::string_view bytes, google::protobuf::MessageLite& m) {
  silenceRuntimeLog();
  m.Clear();
  // The runtime takes the length as an int; anything longer cannot be one of
  // the card's messages.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return base::newError(fmt::format("Can't parse message of type \"{}\" because it is too large",
                                      m.GetTypeName()));
  }
  if (!m.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return base::newError(fmt::format("Can't parse message of type \"{}\" because it is malformed",
                                      m.GetTypeName()));
  }
  if (!m.IsInitialized()) {
    return base::newError(
        fmt::format("Can't parse message of type \"{}\" because it is missing required fields: {}",
                    m.GetTypeName(), missingRequired(m)));
  }
  return base::Error();
}

}  // namespace re300
