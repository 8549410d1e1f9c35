/*
 * Runs the holder search against a made-up process tree in a temporary directory, and checks the
 * unit parsing and the wording on plain values. In FakeProc, process() must run before
 * descriptor(), which writes into the fd and fdinfo directories that process() creates. The links
 * lead to real device nodes because the search compares the numbers stat reports, which a plain
 * file cannot supply.
 */
#include "internal/re300/port_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace re300 {
namespace {

namespace fs = std::filesystem;

// A /proc tree laid out as the kernel lays it out, its descriptors symbolic
// links to real device nodes: /dev/null stands for the card's port, /dev/zero
// for some other device.
struct FakeProc : ::testing::Test {
  const testsupport::TempDir dir{"port-holders-"};
  // dir must stay declared above this member: members are initialised in declaration order, and
  // this one calls dir.path().
  const fs::path& root = dir.path();
  static constexpr int self = 4242;

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // search reads it.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  fs::path process(int pid, const std::string& comm, const std::string& cgroup) {
    const fs::path p = root / std::to_string(pid);
    fs::create_directories(p / "fd");
    fs::create_directories(p / "fdinfo");
    write(p / "comm", comm + "\n");
    write(p / "cgroup", cgroup);
    return p;
  }

  // With the default empty info there is no "tty-index:" line, as for a descriptor that is no
  // pseudo-terminal master.
  static void descriptor(const fs::path& process, int fd, const std::string& target, const std::string& info = "") {
    fs::create_symlink(target, process / "fd" / std::to_string(fd));
    write(process / "fdinfo" / std::to_string(fd), info);
  }

  std::vector<PortHolder> holders(const std::string& device) const {
    return portHolders(device, ProcTree{root.string(), self});
  }
};

TEST_F(FakeProc, NamesEveryOtherProcessWithTheDeviceOpenInPidOrder) {
  // PID 812 is created before 90 but expected after it, so the result cannot simply follow
  // creation order.
  descriptor(process(812, "agentd", "0::/system.slice/agentd.service\n"), 7, "/dev/null");
  descriptor(process(90, "cat", "0::/user.slice/user-1000.slice/session-3.scope\n"), 0, "/dev/null");
  descriptor(process(91, "vim", "0::/\n"), 3, "/dev/zero");       // another device
  descriptor(process(self, "re300-diag", "0::/\n"), 3, "/dev/null");  // the asking process
  fs::create_directories(root / "self/fd");                              // not a process number
  fs::create_directories(root / "sys");

  EXPECT_EQ(holders("/dev/null"), (std::vector<PortHolder>{{90, "cat", "session-3.scope"},
                                                           {812, "agentd", "agentd.service"}}));
  // /dev/full is a character device that no entry holds, so the tree is scanned and yields
  // nothing; the next two paths are turned down before any scan.
  EXPECT_TRUE(holders("/dev/full").empty());
  EXPECT_TRUE(holders((root / "812/comm").string()).empty()) << "a plain file is no device";
  EXPECT_TRUE(holders("/nonexistent").empty());
}

// The simulated card holds both sides of its pseudo-terminal; its master
// descriptor makes it the line's other end, which is no competitor.
TEST_F(FakeProc, LeavesOutTheOtherEndOfAPseudoTerminal) {
  // A real pseudo-terminal is needed so that the slave path has a device number in the pty range.
  // O_NOCTTY keeps it from becoming the test's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  // "/dev/pts/7" gives "7".
  const std::string index = slave.substr(slave.rfind('/') + 1);

  const fs::path sim = process(100, "re300-sim", "0::/\n");
  // The link to /dev/ptmx supplies only the shared device number; the index in this text is what
  // ties the descriptor to the slave. The lines before it check that other keys are passed over.
  descriptor(sim, 3, "/dev/ptmx", "pos:\t0\nflags:\t02\ntty-index:\t" + index + "\n");
  descriptor(sim, 4, slave);
  // A master of another pty does not make a process the other end.
  const fs::path cat = process(200, "cat", "0::/\n");
  descriptor(cat, 0, slave);
  // For index 7 this reads 79, a different pseudo-terminal, so process 200 still counts as a
  // competing reader.
  descriptor(cat, 5, "/dev/ptmx", "tty-index:\t" + index + "9\n");

  EXPECT_EQ(holders(slave), (std::vector<PortHolder>{{200, "cat", ""}}));
  ::close(master);
}

TEST(PortHolders, UnitOfCgroup) {
  // The second case nests one service in another and expects the inner one. The fourth has a line
  // without a unit before the one that names it, so the search must go on past the first line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0::/system.slice/agentd.service\n", "agentd.service"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/picocom.service\n", "picocom.service"},
      {"0::/user.slice/user-1000.slice/session-3.scope\n", "session-3.scope"},
      {"12:pids:/\n1:name=systemd:/system.slice/ssh.service\n0::/\n", "ssh.service"},
      {"0::/\n", ""},
      {"", ""},
  };
  for (const auto& [cgroup, unit] : cases) EXPECT_EQ(unitOfCgroup(cgroup), unit) << cgroup;
}

TEST(PortHolders, Wording) {
  const PortHolder agent{812, "agentd", "agentd.service"};
  const PortHolder cat{90, "cat", ""};
  EXPECT_EQ(heldBy({agent}), "held by PID 812 (agentd, unit agentd.service): stop it first");
  // The PIDs are deliberately out of order: the wording keeps the order it is given, and sorting
  // belongs to portHolders.
  EXPECT_EQ(heldBy({cat, agent, {7, "sh", ""}}),
            "held by PID 90 (cat), PID 812 (agentd, unit agentd.service) and PID 7 (sh): stop them first");
  EXPECT_EQ(heldBy({}), "");
  EXPECT_EQ(alsoOpenIn("/dev/ttyUSB0", {cat}),
            "/dev/ttyUSB0 is also open in PID 90 (cat), which may take the card's answers: stop it first");
  EXPECT_EQ(alsoOpenIn("/dev/ttyUSB0", {}), "");
}

}  // namespace
}  // namespace re300
