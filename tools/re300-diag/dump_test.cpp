// dump's plan: the automatic-run table read per drive channel, and the log
// walked in blocks of whole records as its status describes it.
#include "tools/re300-diag/dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace re300diag {
namespace {

// Picks one identifier's reads out of a plan, in plan order and without the identifier, so that a
// test can compare plain assignment lists.
std::vector<std::vector<std::string>> assignmentsOf(const std::vector<PlannedRead>& plan, std::int32_t pid) {
  std::vector<std::vector<std::string>> out;
  for (const PlannedRead& p : plan) {
    if (p.pid == pid) out.push_back(p.assignments);
  }
  return out;
}

TEST(DumpPlan, AnAutomaticRunEntryPerDriveChannel) {
  ChannelCounts c;
  c.relayDrive = 2;
  c.luminanceDrive = 1;
  c.fanDrive = 2;
  const auto entries = assignmentsOf(dumpPlan(c, 0), 51);
  // 2 + 1 + 2 drives make five entries, channels 0 to 4.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries.front(), std::vector<std::string>{"channel=0"});
  EXPECT_EQ(entries.back(), std::vector<std::string>{"channel=4"});
  EXPECT_EQ(assignmentsOf(dumpPlan(c, 0), 99), (std::vector<std::vector<std::string>>{{"offset=0"}}))
      << "the log once, walked as its status says";
}

TEST(LogBlocks, WholeRecordsUpTo512BytesFromTheStart) {
  struct Case {
    std::uint32_t records, itemSize;
    std::vector<std::vector<std::string>> want;
  };
  // 512 / 32 = 16 records fit a block, so 40 records split into 16, 16 and 8. A 600-byte record
  // exceeds 512 and is read one at a time, and a zero count or size gives the lone read without a
  // length.
  for (const Case& c : std::vector<Case>{
           {12, 32, {{"offset=0", "length=384"}}},
           {40, 32, {{"offset=0", "length=512"}, {"offset=512", "length=512"}, {"offset=1024", "length=256"}}},
           {3, 600, {{"offset=0", "length=600"}, {"offset=600", "length=600"}, {"offset=1200", "length=600"}}},
           {0, 32, {{"offset=0"}}},
           {5, 0, {{"offset=0"}}},
       }) {
    EXPECT_EQ(assignmentsOf(logBlocks(c.records, c.itemSize), 99), c.want) << c.records << " of " << c.itemSize;
  }
  // The largest count would take 268435456 blocks of 16 records, far past maxLogReads, so the walk
  // has to stop at the cap.
  EXPECT_EQ(logBlocks(4294967295u, 32).size(), static_cast<std::size_t>(maxLogReads)) << "a bounded walk";
}

}  // namespace
}  // namespace re300diag
