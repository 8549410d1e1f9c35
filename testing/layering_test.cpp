// The layering of the README's Layout table, checked against every quoted
// #include of the source tree: a folder includes its own files and those of
// the folders it may depend on; a test (*_test.cpp) also the shared test
// support. Reading includes as text finds what the compiler would: the whole
// source root is on the include path, so nothing else stops a wrong one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Each folder with the folders it may include from, as the Layout says.
const std::map<std::string, std::vector<std::string>> mayInclude = {
    {"internal/base", {}},
    {"internal/config", {"internal/base"}},
    {"proto/re300", {}},
    {"internal/re300", {"internal/base", "proto/re300"}},
    {"internal/opening", {"internal/base", "internal/config", "internal/re300", "proto/re300"}},
    {"internal/handback", {"internal/base"}},
    {"tools/envobench",
     {"internal/base", "internal/config", "internal/handback", "internal/opening", "internal/re300", "proto/re300"}},
    {"tools/re300-diag",
     {"internal/base", "internal/config", "internal/handback", "internal/opening", "internal/re300", "proto/re300"}},
    {"tools/re300-sim", {"internal/base", "internal/re300", "proto/re300"}},
    {"testing",
     {"internal/base", "internal/config", "internal/opening", "internal/re300", "proto/re300"}},
    {"fuzz",
     {"internal/base", "internal/config", "internal/handback", "internal/opening", "internal/re300", "proto/re300",
      "tools/envobench", "tools/re300-diag", "testing"}},
};

// The folder of the table that path lies in, or "" for none.
std::string folderOf(const std::string& path) {
  std::string best;
  for (const auto& [folder, allowed] : mayInclude) {
    if (path.starts_with(folder + "/") && folder.size() > best.size()) best = folder;
  }
  return best;
}

bool allowed(const std::string& from, const std::string& file, const std::string& to) {
  if (to.empty() || to == from) return true;
  if (to == "testing" && file.ends_with("_test.cpp")) return true;
  const std::vector<std::string>& may = mayInclude.at(from);
  return std::find(may.begin(), may.end(), to) != may.end();
}

// "FILE includes INCLUDE" for every include under root that crosses the
// table the wrong way.
std::vector<std::string> wrongIncludes(const fs::path& root) {
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> wrong;
  std::vector<fs::directory_entry> files;
  for (const char* top : {"internal", "proto", "tools", "testing", "fuzz"}) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) files.push_back(entry);
  }
  for (const auto& entry : files) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    const std::string file = fs::relative(entry.path(), root).generic_string();
    const std::string from = folderOf(file);
    if (from.empty()) continue;
    std::ifstream in(entry.path());
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      if (!std::regex_search(line, m, include)) continue;
      if (!allowed(from, file, folderOf(m[1].str()))) wrong.push_back(file + " includes " + m[1].str());
    }
  }
  std::sort(wrong.begin(), wrong.end());
  return wrong;
}

TEST(Layering, NoIncludeCrossesTheLayoutTheWrongWay) {
  EXPECT_EQ(wrongIncludes(ENVOBENCH_SOURCE_DIR), std::vector<std::string>{});
}

// A small tree with one include of each kind: the check names exactly the
// wrong ones.
TEST(Layering, TheCheckNamesTheWrongIncludes) {
  TempDir dir("envobench_layering.");
  const auto write = [&](const std::string& file, const std::string& text) {
    fs::create_directories((dir.path() / file).parent_path());
    std::ofstream(dir.path() / file) << text;
  };
  write("internal/base/flags.cpp", "#include \"internal/base/flags.h\"\n#include <vector>\n");
  write("internal/base/bad.cpp", "#include \"internal/opening/link.h\"\n");
  write("internal/re300/frame_test.cpp", "#include \"testing/frames.h\"\n");
  write("internal/re300/frame.cpp", "  #  include \"testing/frames.h\"\n");
  write("tools/re300-sim/card.cpp", "#include \"internal/config/config.h\"\n#include \"proto/re300/re300.pb.h\"\n");
  write("tools/re300-diag/card.cpp", "#include \"tools/envobench/command.h\"\n");
  write("testing/sim_fixture.cpp", "#include \"tools/envobench/dispatch.h\"\n");
  EXPECT_EQ(wrongIncludes(dir.path()), (std::vector<std::string>{
                                           "internal/base/bad.cpp includes internal/opening/link.h",
                                           "internal/re300/frame.cpp includes testing/frames.h",
                                           "testing/sim_fixture.cpp includes tools/envobench/dispatch.h",
                                           "tools/re300-diag/card.cpp includes tools/envobench/command.h",
                                           "tools/re300-sim/card.cpp includes internal/config/config.h",
                                       }));
}

}  // namespace
}  // namespace testsupport
