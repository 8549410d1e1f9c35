// Replays every stored input of every fuzz target: the seed corpus and the
// inputs that once broke a target (fuzz/regressions). A broken invariant
// aborts the test process, which fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/targets.h"

namespace fuzz {

// Names the target in test output instead of dumping its bytes.
void PrintTo(const NamedTarget& target, std::ostream* os) { *os << target.name; }

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(std::string_view target) {
  std::vector<fs::path> files;
  for (const char* folder : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(ENVOBENCH_FUZZ_DIR) / folder / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public ::testing::TestWithParam<NamedTarget> {};

TEST_P(FuzzReplay, StoredInputsKeepEveryInvariant) {
  const NamedTarget& target = GetParam();
  const auto files = inputsOf(target.name);
  ASSERT_FALSE(files.empty()) << "no seed inputs for " << target.name;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const auto data = contentOf(file);
    EXPECT_EQ(target.run(data.data(), data.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(allTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fuzz
