// The progress line shows, is rewritten and erased on a terminal, and writes
// nothing at all elsewhere.
#include "internal/base/progress_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// What was written to the pipe's write end so far.
std::string drained(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

class ProgressLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
  }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
};

TEST_F(ProgressLineTest, OnATerminalTheLineIsRewrittenThenErased) {
  {
    ProgressLine line(fds_[1], true);
    EXPECT_FALSE(line.shown());
    line.show("step 1 of 2");
    line.show("step 2 of 2");
    EXPECT_TRUE(line.shown());
    line.erase();
    EXPECT_FALSE(line.shown());
    line.erase();  // nothing shown: nothing written
    line.show("again");
  }  // the destructor erases what is shown
  EXPECT_EQ(drained(fds_[0]), "\rstep 1 of 2\x1b[K\rstep 2 of 2\x1b[K\r\x1b[K\ragain\x1b[K\r\x1b[K");
}

TEST_F(ProgressLineTest, ElsewhereNothingIsWritten) {
  {
    ProgressLine line(fds_[1], false);
    line.show("step 1 of 2");
    EXPECT_FALSE(line.shown());
    line.erase();
  }
  EXPECT_EQ(drained(fds_[0]), "");
  EXPECT_FALSE(isTerminal(fds_[1]));
}

}  // namespace
}  // namespace base
