// The control FIFO: its lines set the card's inputs; bad lines change nothing.
#include "tools/re300-sim/control.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace re300sim {
namespace {

using namespace std::chrono_literals;

// Builds a card with default settings. A failed make is recorded by the expectation, but the
// dereference below still needs a value.
Card healthyCard(TimePoint t0) {
  auto card = Card::make(CardSettings{}, t0);
  EXPECT_TRUE(card.has_value());
  return std::move(*card);
}

TEST(ControlTest, LinesSetEachInput) {
  const TimePoint t0 = base::Clock::now();
  Card card = healthyCard(t0);
  // An error converts to true, so EXPECT_FALSE means the line was accepted.
  for (const char* line : {"door=1", "glass=1", "rain=1", "extern=12.5", "luminance=20"}) {
    EXPECT_FALSE(applyControl(card, line)) << line;
  }
  const auto st = card.status(t0 + 1s);
  EXPECT_EQ(st.door_sensor(0), 1.0f);
  EXPECT_EQ(st.glass_sensor(0), 1.0f);
  EXPECT_EQ(st.extern_control_sensor(0), 12.5f);
  EXPECT_EQ(st.luminance_sensor(0), 20.0f);
  // One luminance line sets both channels.
  EXPECT_EQ(st.luminance_sensor(1), 20.0f);
  EXPECT_EQ(card.share(t0 + 1s).rain(0), 1.0f);
  // A later line replaces the value an earlier one set.
  EXPECT_FALSE(applyControl(card, "door=0"));
  EXPECT_EQ(card.status(t0 + 2s).door_sensor(0), 0.0f);
}

TEST(ControlTest, BadLinesAreRefusedAndChangeNothing) {
  const TimePoint t0 = base::Clock::now();
  Card card = healthyCard(t0);
  const struct {
    const char* line;
    const char* why;
  } cases[] = {
      {"door", "want NAME=VALUE"},
      {"window=1", "unknown input"},
      {"door=open", "not a number"},
      {"door=1x", "not a number"},
      {"door=nan", "not a number"},
  };
  // The cases cover each refusal in turn: no equals sign, an unknown name, text that is no number,
  // trailing characters after a number, and a value that parses but is not finite.
  for (const auto& c : cases) {
    const base::Error err = applyControl(card, c.line);
    ASSERT_TRUE(err) << c.line;
    EXPECT_NE(err.text().find(c.why), std::string::npos) << err.text();
  }
  // "door=1x" begins with a valid 1, so a door still at 0 shows that nothing was applied from it.
  EXPECT_EQ(card.status(t0 + 1s).door_sensor(0), 0.0f);
}

TEST(ControlTest, FifoGivesWholeLinesAcrossWritesAndIsRemoved) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "control").string();
  {
    auto fifo = ControlFifo::open(path);
    ASSERT_TRUE(fifo.has_value()) << fifo.error().text();
    // A non-blocking open for writing fails when no reader has the FIFO open, so success also
    // shows that the reading side is ready.
    const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(w, 0);
    // The 11 bytes are one whole line of 7 and the first 4 characters of the next.
    ASSERT_EQ(::write(w, "door=1\nlumi", 11), 11);
    EXPECT_EQ((*fifo)->readLines(), std::vector<std::string>{"door=1"});
    // This completes "lumi" to "luminance=5". The carriage return is stripped and the blank line
    // after it is dropped.
    ASSERT_EQ(::write(w, "nance=5\r\n\n", 10), 10);
    ::close(w);  // a writer that goes away leaves the FIFO readable
    EXPECT_EQ((*fifo)->readLines(), std::vector<std::string>{"luminance=5"});
    EXPECT_TRUE((*fifo)->readLines().empty());
  }
  // The inner scope has destroyed the FIFO object by now. symlink_status looks at the path itself
  // without following a link.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}

// The file must survive a refused open, since open unlinks only an existing FIFO.
TEST(ControlTest, AnOrdinaryFileIsNotReplaced) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "control").string();
  std::ofstream(path) << "keep";
  auto fifo = ControlFifo::open(path);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_NE(fifo.error().text().find("a file of that name exists"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

}  // namespace
}  // namespace re300sim
