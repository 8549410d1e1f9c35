// JSON output through protobuf's own JSON printer: schema messages with the
// schema's field names, and the records of info built as a
// google.protobuf.Struct, so that every text is escaped by the printer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>
#include <google/protobuf/struct.pb.h>

#include "internal/base/error.h"

namespace re300diag {

// m as one line of JSON, fields named as the schema names them (is_valid,
// not isValid).
base::Error messageJSON(const google::protobuf::Message& m, std::string& out);

// A JSON value of a 32-bit float: its short form as a number, null when it is
// not finite (JSON has no NaN or infinity).
google::protobuf::Value floatValue(float v);
google::protobuf::Value textValue(std::string_view s);
google::protobuf::Value numberValue(double v);
google::protobuf::Value boolValue(bool b);
google::protobuf::Value nullValue();
google::protobuf::Value listValue(std::vector<google::protobuf::Value> elements);

class JsonObject {
 public:
  void set(const std::string& key, google::protobuf::Value v);
  void set(const std::string& key, std::string_view text) { set(key, textValue(text)); }
  void set(const std::string& key, const JsonObject& o);
  // The object as one line of JSON.
  std::string text() const;
  const google::protobuf::Struct& value() const { return s_; }

 private:
  google::protobuf::Struct s_;
};

}  // namespace re300diag
