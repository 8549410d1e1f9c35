#include "tools/re300-sim/request_log.h"

#include <google/protobuf/util/json_util.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace re300sim {

namespace {

// A JSON string literal of s (s is ASCII or UTF-8 text).
std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += fmt::format("\\u{:04x}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

}  // namespace

std::string fieldsJSON(const google::protobuf::Message& m) {
  google::protobuf::util::JsonPrintOptions o;
  o.preserve_proto_field_names = true;
  std::string out;
  if (!google::protobuf::util::MessageToJsonString(m, &out, o).ok()) return "null";
  return out;
}

std::string LoggedRequest::json() const {
  std::string line = fmt::format(R"({{"time":{},"cmd":{},"reqid":{},"address":{},"message":{},"request":{})",
                                 jsonString(base::formatLocalTimestamp(time)), cmd, reqid, address,
                                 jsonString(message), fields.empty() ? "null" : fields);
  if (fields.empty()) line += fmt::format(R"(,"payload_hex":"{}")", hex(payload));
  line += fmt::format(R"(,"outcome":{}}})", jsonString(outcome));
  return line;
}

RequestLog::~RequestLog() {
  if (file_ != nullptr) std::fclose(file_);
}

base::Error RequestLog::openFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "ae");
  if (f == nullptr) return base::newError(fmt::format("open request log {}: {}", path, std::strerror(errno)));
  std::lock_guard lock(mu_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = f;
  return base::Error();
}

void RequestLog::add(LoggedRequest r) {
  std::lock_guard lock(mu_);
  if (file_ != nullptr) {
    const std::string line = r.json() + "\n";
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }
  entries_.push_back(std::move(r));
}

std::vector<LoggedRequest> RequestLog::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

}  // namespace re300sim
