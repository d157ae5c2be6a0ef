// Runs every example of the README's manual of the zelk program, in order,
// in one folder.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_support.h"
#include "tests/tools/tool_test_support.h"
#include "tools/picture_writers.h"
#include "tools/sidecar.h"

namespace zelk::test {
namespace {

// Lines "$ command" inside ```sh blocks.
std::vector<std::string> DocExamples() {
  // If the manual cannot be opened, the list comes back empty and the test's check for each
  // command fails.
  std::ifstream doc(ZELK_TOOL_DOC);
  std::vector<std::string> examples;
  bool in_block = false;
  for (std::string line; std::getline(doc, line);) {
    if (line.rfind("```", 0) == 0) {
      // A fence inside a block closes it; outside, only "```sh" opens one. The end of a block in
      // another language therefore does not start a new one.
      in_block = !in_block && line == "```sh";
    } else if (in_block && line.rfind("$ ", 0) == 0) {
      examples.push_back(line.substr(2));
    }
  }
  return examples;
}

TEST(DocExamples, EveryExampleRuns) {
  ZELK_SKIP_WITHOUT_SHARED();
  const fs::path dir = FreshDir();
  fs::copy_file(ConformanceStreamNamed("v02").path, dir / "clip.zelk");
  const std::vector<uint8_t> tiny = TinyY4m(6);
  // Starts at the newline that ends the header, so a different header can be put before the same
  // frames.
  const std::string frames(std::find(tiny.begin(), tiny.end(), '\n'), tiny.end());
  const std::string interlaced = "YUV4MPEG2 W32 H16 F30000:1001 It A10:11 C420jpeg" + frames;
  WriteBytes(dir / "interlaced.y4m", {interlaced.begin(), interlaced.end()});
  const std::vector<std::string> examples = DocExamples();
  for (const char* command : {"zelk decode", "zelk info", "zelk watermark", "zelk encode"}) {
    EXPECT_TRUE(std::any_of(examples.begin(), examples.end(),
                            [command](const std::string& e) { return e.find(command) == 0; }))
        << command;
  }
  const bool have_ffmpeg = HaveProgram("ffmpeg");
  // Order matters: the examples share one folder, and a later one may read what an earlier one
  // wrote.
  for (const std::string& example : examples) {
    if (!have_ffmpeg && example.find("ffmpeg") != std::string::npos) continue;
    if (!tool::kHavePng && example.find(".png") != std::string::npos) continue;
    // Examples are told apart by the words in their file names, so a new sidecar example needs one
    // of these two.
    if (!tool::kReadsSidecars && (example.find("tagged") != std::string::npos || example.find("vfr") != std::string::npos)) {
      continue;
    }
    const RunResult r = RunShell(example, dir);
    EXPECT_EQ(r.exit_code, 0) << example << "\n" << r.err;
  }
}

}  // namespace
}  // namespace zelk::test
