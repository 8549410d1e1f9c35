// A program's standard output as a stream that remembers why it failed. The
// programs write their results through it and check it once at the end, so a
// result that never reached its file or pipe (a full disk, a closed reader)
// is reported as "write output: <reason>" instead of passing as success.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>

#include "internal/base/error.h"

namespace base {

// A buffered stream buffer over a file descriptor; it does not own the
// descriptor. After the first failed write it drops what it is given and
// keeps that failure's cause.
class FdOutputBuffer final : public std::streambuf {
 public:
  explicit FdOutputBuffer(int fd);
  FdOutputBuffer(const FdOutputBuffer&) = delete;
  FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;

  // The first failure as "write output: <reason>"; none while every write
  // went through.
  Error error() const;

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();
  bool writeAll(const char* p, std::size_t n);

  int fd_;
  int cause_ = 0;
  std::array<char, 4096> buffer_{};
};

// Opens /dev/null, for reading only, on each of standard input, output and
// error that is closed, so that no file the program opens later (the
// configuration, the serial port) takes its number and receives what is
// meant for the terminal. A write to it still fails as a write to a closed
// descriptor does (EBADF), so the output check reports it.
void holdClosedStandardDescriptors();

// Flushes out and returns its failure as "write output: <reason>": the cause
// kept by an FdOutputBuffer under it, or the stream's own state otherwise.
Error checkOutput(std::ostream& out);

}  // namespace base
