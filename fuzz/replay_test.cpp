// Replays every input a fuzz target ever failed on (regressions/<target>/) through the target's
// entry point, so a fixed fault can never silently come back. A failed property aborts, which fails
// the target's test; the name of the input is printed before it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "RegressionTargets.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Replay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(Replay, EveryKeptInput) {
  const FuzzTarget& target = GetParam();
  if (target.Initialize) {
    int argc = 1;
    char name[] = "fuzz_regressions";
    char* args[] = {name, nullptr};
    char** argv = args;
    target.Initialize(&argc, &argv);
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(REGRESSIONS_DIR) / target.Name)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::ranges::sort(files);
  EXPECT_FALSE(files.empty());
  for (const auto& file : files) {
    std::cerr << "replaying " << file.filename().string() << std::endl;
    const std::string bytes = ReadFile(file);
    target.TestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

INSTANTIATE_TEST_SUITE_P(FuzzRegressions, Replay, ::testing::ValuesIn(RegressionTargets()),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) { return std::string(info.param.Name); });

}  // namespace
