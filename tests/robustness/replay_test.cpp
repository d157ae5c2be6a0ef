// Replays the committed fuzz corpora and the inputs of earlier findings
// through the checks the fuzz targets run, so that every finding stays
// fixed in the ordinary test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "fuzz/harness.h"
#include "tests/support/test_support.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

using Check = std::function<std::string(std::span<const uint8_t>)>;

// The name doubles as the target's subfolder under both input folders. The check returns an empty
// string when the input passes, otherwise the text that the failed expectation prints.
struct Target {
  const char* name;
  Check check;
};

const Target kTargets[] = {
    {"picture", [](std::span<const uint8_t> in) { return fuzz::CheckStream(in, 1); }},
    {"stream", [](std::span<const uint8_t> in) { return fuzz::CheckStream(in, 16); }},
    {"kernels", [](std::span<const uint8_t> in) { return fuzz::CheckKernels(in); }},
    {"reader", [](std::span<const uint8_t> in) { return fuzz::CheckStreamReader(in); }},
    {"fed", [](std::span<const uint8_t> in) { return fuzz::CheckFedStreamReader(in); }},
    {"c_api", [](std::span<const uint8_t> in) { return fuzz::CheckCInterface(in); }},
    {"y4m", [](std::span<const uint8_t> in) { return fuzz::CheckY4mReader(in); }},
    {"encoder", [](std::span<const uint8_t> in) { return fuzz::CheckEncoderRoundTrip(in); }},
};

// A missing folder gives an empty list, not an error, so a target without regression inputs
// passes. Subfolders are not entered.
std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  // Directory iteration has no specified order; sorting makes the replay order the same on each
  // run.
  std::sort(files.begin(), files.end());
  return files;
}

void ReplayFolder(const Target& target, const fs::path& folder) {
  for (const fs::path& file : FilesIn(folder / target.name)) {
    const std::vector<uint8_t> input = ReadFile(file.string());
    // Doesn't stop at a failure, so one run reports each failing file of the folder.
    EXPECT_EQ(target.check(input), "") << file;
  }
}

TEST(FuzzReplay, RegressionInputsPassEveryCheck) {
  for (const Target& t : kTargets) ReplayFolder(t, fs::path(ZELK_FUZZ_DIR) / "regressions");
}

TEST(FuzzReplay, SeedCorporaPassEveryCheck) {
  for (const Target& t : kTargets) {
    // ReplayFolder passes on an empty or missing folder, so without this a wrong path would look
    // like success. The assertion ends the test at the first target without a corpus.
    ASSERT_FALSE(FilesIn(fs::path(ZELK_FUZZ_DIR) / "corpus" / t.name).empty()) << t.name;
    ReplayFolder(t, fs::path(ZELK_FUZZ_DIR) / "corpus");
  }
}

}  // namespace
}  // namespace zelk::test
