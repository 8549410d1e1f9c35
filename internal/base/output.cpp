/*
 * Written bytes collect in a fixed buffer and go to the descriptor when it is full, when a write
 * does not fit, or at a flush. These paths end in writeAll, which stores the cause of the first
 * failed write and refuses further writes from then on. checkOutput flushes first and then turns
 * the stored cause into an error.
 */
#include "internal/base/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace base {

FdOutputBuffer::FdOutputBuffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

void holdClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open returns the lowest free number and the loop counts upwards, so held is normally fd
    // itself and needs no dup2.
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

Error FdOutputBuffer::error() const {
  if (cause_ == 0) return Error();
  return newError(fmt::format("write output: {}", std::strerror(cause_)));
}

bool FdOutputBuffer::writeAll(const char* p, std::size_t n) {
  while (n > 0 && cause_ == 0) {
    const ssize_t done = ::write(fd_, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      // A write that returns 0 sets no errno, so EIO marks the failure and ends the loop.
      cause_ = done < 0 ? errno : EIO;
      break;
    }
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return cause_ == 0;
}

bool FdOutputBuffer::drain() {
  const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
  // Resetting the pointers before the write leaves the buffer empty even when the write fails.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return n == 0 || writeAll(buffer_.data(), n);
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type ch) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

std::streamsize FdOutputBuffer::xsputn(const char* s, std::streamsize n) {
  const auto room = static_cast<std::streamsize>(epptr() - pptr());
  if (n <= room) {
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  // The buffered bytes go out first to keep the order; s then bypasses the buffer.
  if (!drain() || !writeAll(s, static_cast<std::size_t>(n))) return 0;
  return n;
}

int FdOutputBuffer::sync() { return drain() ? 0 : -1; }

Error checkOutput(std::ostream& out) {
  out.flush();
  if (const auto* fd = dynamic_cast<const FdOutputBuffer*>(out.rdbuf())) {
    if (Error err = fd->error()) return err;
  }
  if (!out.good()) return newError("write output: stream failed");
  return Error();
}

}  // namespace base
