#include "tools/re300-diag/trace.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include "internal/base/flags.h"
#include "internal/re300/catalogue.h"
#include "internal/re300/frame.h"
#include "internal/re300/frame_trace.h"
#include "internal/re300/message_codec.h"
#include "proto/re300/re300.pb.h"
#include "tools/re300-diag/fields.h"
#include "tools/re300-diag/json.h"

namespace re300diag {

namespace pb = google::protobuf;

namespace {

base::Result<std::vector<std::uint8_t>> bytesOfHex(std::string_view hexText) {
  if (hexText.size() % 2 != 0) return std::unexpected(base::newError("odd number of hex digits"));
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hexText.size(); i += 2) {
    unsigned value = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      const char c = hexText[j];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else {
        return std::unexpected(base::newError(fmt::format("{:?} is not a hex digit", c)));
      }
    }
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

// The frame decoded for text: the envelope and the message, or the error.
std::string frameText(std::span<const std::uint8_t> frame, const std::string& hexText) {
  const re300::DecodeResult d = re300::Decode(frame);
  if (d.err) return fmt::format("error: {}: {}", d.err.text(), hexText);
  com::protobuf::gen::Mc30UserProWrapper env;
  const std::string_view payload(reinterpret_cast<const char*>(d.payload.data()), d.payload.size());
  if (base::Error err = re300::unmarshal(payload, env)) return fmt::format("error: envelope: {}: {}", err.text(), hexText);
  std::string out = fmt::format("PID {} reqid {} address {} ", env.cmd(), env.reqid(), env.address());
  const pb::Descriptor* desc = re300::messageForPID(env.cmd());
  if (desc == nullptr) return out + "payload: " + hex(env.payload());
  auto m = re300::newMessage(desc);
  const base::Error err = re300::unmarshal(env.payload(), *m);
  out += requestLine(*m);
  if (err) out += fmt::format(" (payload: {}: {})", err.text(), hex(env.payload()));
  return out;
}

}  // namespace

std::string describePayload(std::int32_t cmd, std::string_view payload) {
  const pb::Descriptor* desc = re300::messageForPID(cmd);
  if (desc == nullptr) return "";
  auto m = re300::newMessage(desc);
  const base::Error err = re300::unmarshal(payload, *m);
  std::string out = "\"message\":" + jsonString(desc->name()) + ",\"fields\":" + setFieldsJson(*m).dump();
  if (err) out += ",\"payload_error\":" + jsonString(err.text());
  return out;
}

base::Result<std::string> decodedLine(std::string_view line, bool json) {
  pb::Struct s;
  if (!pb::util::JsonStringToMessage(std::string(line), &s).ok()) {
    return std::unexpected(base::newError("not a JSON object"));
  }
  const auto& f = s.fields();
  const auto member = [&f](const char* key) {
    auto it = f.find(key);
    return it != f.end() && it->second.kind_case() == pb::Value::kStringValue ? it->second.string_value()
                                                                              : std::string();
  };
  const std::string time = member("time");
  const std::string dir = member("dir");
  const std::string hexText = member("hex");
  if (time.empty() || dir.empty() || !f.contains("hex")) {
    return std::unexpected(base::newError("not a trace line (time, dir and hex are needed)"));
  }
  auto bytes = bytesOfHex(hexText);
  if (!bytes) return std::unexpected(base::wrap(bytes.error(), "hex"));
  if (json) {
    return "{\"time\":" + jsonString(time) + ",\"dir\":" + jsonString(dir) + "," +
           re300::frameMembers(*bytes, describePayload) + "}\n";
  }
  return fmt::format("{} {:<8} {}\n", time, dir, frameText(*bytes, hexText));
}

base::Error runTrace(const std::vector<std::string>& args, std::ostream& output) {
  bool json = false;
  base::FlagSet fs("trace");
  fs.boolVar(&json, "json", false, "print JSON instead of text");
  if (base::Error err = fs.parse(args)) return err;
  if (fs.args().size() != 1) return base::newError("trace needs one FILE");
  const std::string& path = fs.args().front();
  std::ifstream in(path);
  if (!in) return base::newError(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::string firstBad;
  int bad = 0;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty()) continue;
    auto decoded = decodedLine(line, json);
    if (!decoded) {
      if (bad++ == 0) firstBad = fmt::format("{} line {}: {}", path, number, decoded.error().text());
      continue;
    }
    output << *decoded;
  }
  if (bad == 1) return base::newError(firstBad);
  if (bad > 1) return base::newError(fmt::format("{} (and {} more lines that are not trace lines)", firstBad, bad - 1));
  return base::Error();
}

}  // namespace re300diag
