// The record of what the card received: one entry per request envelope, kept
// in memory and, with -log, appended to a file as one JSON object per line
// (flushed line by line, so a test can read it while the card runs):
//
//   {"time":"2024-03-04T14:02:11.5+01:00","cmd":71,"reqid":3,"address":0,
//    "message":"SetHeaterRelayDriveStatusRequest",
//    "request":{"status":true,"is_manual":true},"outcome":"answered"}
//
// "request" holds the fields present in the request, under the schema's own
// field names, as protobuf's JSON printer writes them (null when the payload
// did not decode); a request that did not decode also carries its payload as
// "payload_hex". The line is written through the programs' one JSON writer;
// its texts (time, message name, outcome) are ASCII, so the line's bytes are
// those the tests pin.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

#include "internal/base/error.h"
#include "internal/base/timestamp.h"

namespace re300sim {

struct LoggedRequest {
  base::WallTime time;
  std::int32_t cmd = 0;
  std::int32_t reqid = 0;
  std::int32_t address = 0;
  std::string message;  // request message name, empty when unknown
  std::string fields;   // JSON object of the decoded request; empty when not decoded
  std::string payload;  // raw payload
  std::string outcome;

  // The log line, without its line feed.
  std::string json() const;
};

// The decoded fields of m as a JSON object with the schema's field names.
std::string fieldsJSON(const google::protobuf::Message& m);

class RequestLog {
 public:
  RequestLog() = default;
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Appends to the file at path from now on.
  base::Error openFile(const std::string& path);

  void add(LoggedRequest r);
  std::vector<LoggedRequest> entries() const;

 private:
  mutable std::mutex mu_;
  std::vector<LoggedRequest> entries_;
  std::FILE* file_ = nullptr;
};

}  // namespace re300sim
