/*
 * Checks TempDir against the real file system: distinct names, placement, overwriting, removal of
 * nested content, and the exception when a write cannot succeed.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two directories of one prefix are distinct; each goes with what it holds,
// subdirectories included, and write replaces a file's content.
TEST(TempDir, IsPrivateAndGoesWithEverythingInIt) {
  // Holds a copy of the path beyond the inner scope, whose end runs the destructors the last check
  // depends on.
  fs::path kept;
  {
    const TempDir a("temp_dir_test.");
    const TempDir b("temp_dir_test.");
    EXPECT_NE(a.path(), b.path());
    // Compares the directories themselves, so a trailing slash or a symbolic link in the temporary
    // path makes no difference.
    EXPECT_TRUE(fs::equivalent(a.path().parent_path(), fs::temp_directory_path()));
    EXPECT_TRUE(a.path().filename().string().starts_with("temp_dir_test."));
    ASSERT_TRUE(fs::is_directory(a.path()));

    const std::string file = a.write("f.txt", "first");
    EXPECT_EQ(file, (a.path() / "f.txt").string());
    // The explicit length 3 keeps the zero byte; being shorter than "first", the content also
    // shows that no old tail remains.
    EXPECT_EQ(a.write("f.txt", std::string("x\0y", 3)), file);
    EXPECT_EQ(contentOf(file), std::string("x\0y", 3));
    fs::create_directories(a.path() / "sub" / "deeper");
    a.write("sub/deeper/g.txt", "g");
    kept = a.path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, WriteIntoAMissingFolderThrows) {
  const TempDir d("temp_dir_test.");
  EXPECT_THROW(d.write("no/such/folder/f.txt", "x"), std::runtime_error);
}

}  // namespace
}  // namespace testsupport
