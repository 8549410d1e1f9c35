/*
 * Drives FdOutputBuffer through an ostream against real descriptors and compares what arrives, or
 * the exact error text. A pipe shows that buffered and direct writes come out complete and in
 * order. The parameterized suite opens a target that cannot be written, writes twice and expects
 * the first cause both times. The remaining tests cover streams without such a buffer and a
 * descriptor opened for reading only.
 */
#include "internal/base/output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace base {
namespace {

// Reads what a pipe holds, up to n bytes.
std::string readSome(int fd, std::size_t n) {
  std::string got(n, '\0');
  const ssize_t r = ::read(fd, got.data(), n);
  got.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return got;
}

TEST(FdOutputBuffer, PassesEverythingOnAtFlushSmallAndLargeWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    FdOutputBuffer buf(fds[1]);
    std::ostream out(&buf);
    out << "status: ";
    // The 8 bytes of "status: " leave room for 4088, so these 5000 force a drain and then a direct
    // write; the newline waits in the buffer for the flush.
    out << std::string(5000, 'x') << '\n';  // larger than the buffer
    EXPECT_FALSE(checkOutput(out));
  }
  ::close(fds[1]);
  std::string all;
  // The write end must be closed by now: only then does read return 0 at the end, which readSome
  // gives as an empty string, instead of blocking.
  for (std::string part; !(part = readSome(fds[0], 8192)).empty();) all += part;
  ::close(fds[0]);
  EXPECT_EQ(all, "status: " + std::string(5000, 'x') + "\n");
}

struct FailureCase {
  std::string name;
  int (*openTarget)();  // the descriptor written to; -1 to skip
  std::string want;
};

int devFull() { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }
int closedPipe() {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  ::close(fds[0]);
  // With its only reader closed, a write to this end fails with EPIPE and raises SIGPIPE.
  return fds[1];
}
int closedDescriptor() {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

class FdOutputFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FdOutputFailures, TheFirstFailureIsKeptAndReportedWithItsCause) {
  // A closed pipe fails the write instead of ending the test.
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  const int fd = GetParam().openTarget();
  FdOutputBuffer buf(fd);
  std::ostream out(&buf);
  out << "status: relay_power=closed\n";
  EXPECT_EQ(checkOutput(out).text(), GetParam().want);
  // The failed flush set badbit, and a stream in that state would not pass the next text to the
  // buffer.
  out.clear();
  out << "more\n";  // later writes report the same first cause
  EXPECT_EQ(checkOutput(out).text(), GetParam().want);
  if (fd >= 0) ::close(fd);
  ::sigaction(SIGPIPE, &previous, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FdOutputFailures,
    ::testing::Values(FailureCase{"FullDisk", devFull, "write output: No space left on device"},
                      FailureCase{"ClosedReader", closedPipe, "write output: Broken pipe"},
                      FailureCase{"ClosedDescriptor", closedDescriptor, "write output: Bad file descriptor"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(CheckOutput, AnyStreamReportsItsOwnFailure) {
  std::ostringstream ok;
  ok << "x";
  EXPECT_FALSE(checkOutput(ok));
  std::ostringstream broken;
  // An ostringstream has no FdOutputBuffer under it, so only the stream state can tell of the
  // failure and the message carries no system reason.
  broken.setstate(std::ios::badbit);
  EXPECT_EQ(checkOutput(broken).text(), "write output: stream failed");
}

// What a closed standard output is held with: writes fail as on a closed
// descriptor.
TEST(FdOutputBuffer, AnOutputHeldWithReadOnlyDevNullFailsEveryWrite) {
  const int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  FdOutputBuffer buf(held);
  std::ostream out(&buf);
  out << "status: relay_power=closed\n";
  EXPECT_EQ(checkOutput(out).text(), "write output: Bad file descriptor");
  ::close(held);
}

}  // namespace
}  // namespace base
