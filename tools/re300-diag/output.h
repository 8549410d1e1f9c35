// Standard output that knows whether it arrived: a stream buffer over a file
// descriptor that keeps the first write error, so the program can tell a
// full disk or a closed descriptor apart from success after its last write.
#pragma once

#include <array>
#include <streambuf>
#include <string>

#include "internal/base/error.h"

namespace re300diag {

class FdOutput final : public std::streambuf {
 public:
  explicit FdOutput(int fd) : fd_(fd) { setp(buf_.data(), buf_.data() + buf_.size()); }
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  // Writes what is buffered; the first write error, if any, as
  // "write output: REASON".
  base::Error finish();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Writes the buffered bytes whole; false after a failure.
  bool drain();

  int fd_;
  std::array<char, 8192> buf_{};
  std::string failure_;  // the reason of the first failed write
};

}  // namespace re300diag
