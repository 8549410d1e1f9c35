#include "internal/handback/process_mark.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace handback {
namespace {

TEST(ProcessMark, TellsThisProcessFromAReusedPidAndAnotherBoot) {
  const ProcessMark self = selfMark();
  EXPECT_EQ(self.pid, ::getpid());
  ASSERT_NE(self.startTicks, 0u);
  ASSERT_FALSE(self.bootId.empty());
  EXPECT_TRUE(isRunning(self));

  ProcessMark reused = self;
  reused.startTicks += 1;
  EXPECT_FALSE(isRunning(reused)) << "the PID now belongs to a process that started at another time";
  ProcessMark otherBoot = self;
  otherBoot.bootId = "not-this-boot";
  EXPECT_FALSE(isRunning(otherBoot));
  ProcessMark gone = self;
  gone.pid = 0;
  EXPECT_FALSE(isRunning(gone));
}

// The mark a process makes of itself is the one another process reads of it.
TEST(ProcessMark, AProcesssOwnMarkIsTheOneOthersSee) {
  int mark[2], done[2];  // the child's mark to the parent; the parent's word that it read it
  ASSERT_EQ(::pipe(mark), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const unsigned long long ticks = selfMark().startTicks;
    const bool written = ::write(mark[1], &ticks, sizeof ticks) == static_cast<ssize_t>(sizeof ticks);
    char word = 0;
    // Stays alive until the parent has read its mark.
    const bool waited = ::read(done[0], &word, 1) == 1;
    ::_exit(written && waited ? 0 : 1);
  }
  unsigned long long own = 0;
  ASSERT_EQ(::read(mark[0], &own, sizeof own), static_cast<ssize_t>(sizeof own));
  const unsigned long long seen = processStartTicks(child);
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {mark[0], mark[1], done[0], done[1]}) ::close(fd);
  EXPECT_EQ(status, 0);
  EXPECT_NE(own, 0u);
  EXPECT_EQ(own, seen);
}

}  // namespace
}  // namespace handback
