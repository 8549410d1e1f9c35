/*
 * Turns requests into JSON lines and stores them. LoggedRequest::json builds one line;
 * RequestLog::add writes it to the file, if one is open, and keeps the entry in memory. One mutex
 * guards the entries and the file pointer, so adding, reading and reopening may happen on
 * different threads. The destructor closes the file without locking, so every other use must have
 * ended by then.
 */
#include "tools/re300-sim/request_log.h"

#include <google/protobuf/util/json_util.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "internal/base/json.h"

namespace re300sim {

namespace {

std::string hex(std::string_view bytes) {
  std::string out;
  // The cast makes byte 0xff print as "ff" whatever the signedness of char.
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
  base::Json line = base::Json::object();
  line.set("time", base::Json::text(base::formatLocalTimestamp(time)))
      .set("cmd", base::Json::integer(cmd))
      .set("reqid", base::Json::integer(reqid))
      .set("address", base::Json::integer(address))
      .set("message", base::Json::text(message))
      .set("request", fields.empty() ? base::Json() : base::Json::printed(fields));
  if (fields.empty()) line.set("payload_hex", base::Json::text(hex(payload)));
  return line.set("outcome", base::Json::text(outcome)).dump();
}

RequestLog::~RequestLog() {
  if (file_ != nullptr) std::fclose(file_);
}

base::Error RequestLog::openFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "ae");
  if (f == nullptr) return base::newError(fmt::format("open request log {}: {}", path, std::strerror(errno)));
  std::lock_guard lock(mu_);
  // The old file is closed only once the new one has opened, so a failed open keeps the current
  // log going.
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
  // Moved last, because the line above is built from r.
  entries_.push_back(std::move(r));
}

std::vector<LoggedRequest> RequestLog::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

}  // namespace re300sim
