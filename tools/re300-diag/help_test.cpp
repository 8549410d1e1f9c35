// The usage texts fit a terminal of 80 columns and name every subcommand.
#include "tools/re300-diag/help.h"

#include "tools/re300-diag/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace re300diag {
namespace {

// The widest line of text in columns, a tab reaching the next multiple of 8.
std::size_t widestLine(std::string_view text, std::string& widest) {
  std::size_t most = 0;
  std::size_t column = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      if (column > most) {
        most = column;
        widest = std::string(text.substr(start, i - start));
      }
      column = 0;
      start = i + 1;
    } else {
      column = text[i] == '\t' ? (column / 8 + 1) * 8 : column + 1;
    }
  }
  return most;
}

TEST(UsageText, EveryLineFitsEightyColumns) {
  for (const char* subcommand : {"", "list", "read", "info", "dump", "trace", "describe", "help"}) {
    auto text = usageText(subcommand);
    ASSERT_TRUE(text) << subcommand;
    std::string widest;
    EXPECT_LE(widestLine(*text, widest), 80u) << (*subcommand ? subcommand : "the program") << ": " << widest;
  }
}

TEST(UsageText, TheProgramsNamesEverySubcommand) {
  auto text = usageText();
  ASSERT_TRUE(text);
  for (const char* subcommand : {"list", "read", "info", "dump", "trace", "describe", "help"}) {
    EXPECT_NE(text->find(std::string("\n  re300-diag ") + subcommand), std::string::npos) << subcommand;
  }
  EXPECT_FALSE(usageText("reed")) << "an unknown subcommand has no text";
}

// The usage line is the table's summaries; a subcommand's page tells more
// than its summary.
TEST(UsageText, TheUsageLineAndThePagesComeFromTheTable) {
  EXPECT_EQ(usageLine(),
            "use: re300-diag list [-json] | read [flags] NAME|ID [FIELD=VALUE ...] | info [flags] | dump [flags] | "
            "trace [-json] FILE | describe NAME|ID | help [SUBCOMMAND]");
  for (const Subcommand& s : subcommands()) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(s.summary.starts_with(std::string(s.name))) << s.summary;
    auto page = usageText(s.name);
    ASSERT_TRUE(page);
    const std::string head = "Usage: re300-diag " + std::string(s.summary) + "\n\n";
    EXPECT_TRUE(page->starts_with(head)) << *page;
    EXPECT_NE(page->substr(head.size(), 1), "\n") << "an about text after the summary";
  }
}

}  // namespace
}  // namespace re300diag
