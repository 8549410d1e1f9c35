// Test support: a built program's output as the end-to-end tests read it,
// split into lines or parsed as one JSON document.
#pragma once

#include <gtest/gtest.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// The lines of text without their line feeds; a last line without a line
// feed is kept, and a text ending in a line feed has no empty last line.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// text parsed as a JSON value; a text that does not parse is a test failure
// (showing its first 400 bytes) and gives an empty value.
inline google::protobuf::Value parsedJSON(const std::string& text) {
  google::protobuf::Value v;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(text, &v).ok()) << text.substr(0, 400);
  return v;
}

}  // namespace testsupport
