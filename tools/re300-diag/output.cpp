#include "tools/re300-diag/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace re300diag {

bool FdOutput::drain() {
  const char* p = pbase();
  const char* end = pptr();
  while (p < end && failure_.empty()) {
    const ssize_t n = ::write(fd_, p, static_cast<std::size_t>(end - p));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure_ = n < 0 ? std::strerror(errno) : "nothing written";
      break;
    }
    p += n;
  }
  // After a failure the rest is dropped: the output is lost either way, and
  // the buffer must take what follows.
  setp(buf_.data(), buf_.data() + buf_.size());
  return failure_.empty();
}

FdOutput::int_type FdOutput::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int FdOutput::sync() { return drain() ? 0 : -1; }

base::Error FdOutput::finish() {
  (void)drain();
  if (failure_.empty()) return base::Error();
  return base::newError("write output: " + failure_);
}

}  // namespace re300diag
