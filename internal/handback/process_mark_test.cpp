#include "internal/handback/process_mark.h"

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

}  // namespace
}  // namespace handback
