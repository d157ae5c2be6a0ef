// Running the zelk program and reading the conformance streams, for the
// tool's tests.
#ifndef ZELK_TESTS_TOOLS_TOOL_TEST_SUPPORT_H_
#define ZELK_TESTS_TOOLS_TOOL_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelk::test {

namespace fs = std::filesystem;

struct RunResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `zelk ARGS` through the shell in `dir`; ARGS is shell text, so it may
// hold redirections and pipes.
RunResult RunZelk(const std::string& args, const fs::path& dir);
// Runs a shell command line in `dir` with the program's folder first in PATH.
RunResult RunShell(const std::string& command, const fs::path& dir);
bool HaveProgram(const char* name);

// A fresh empty folder per test.
fs::path FreshDir();

struct ConformancePicture {
  size_t offset = 0, bytes = 0;
  std::string output_md5;
};

struct ConformanceStream {
  fs::path path;
  bool deblock = false, rgb = false, watermark = false;
  int width = 0, height = 0;
  std::vector<ConformancePicture> pictures;
};

std::vector<ConformanceStream> ConformanceStreams();
ConformanceStream ConformanceStreamNamed(const std::string& prefix);

// A Y4M clip of 32x16 pictures, each a different gradient.
std::vector<uint8_t> TinyY4m(int pictures);

// The peak resident memory in KiB that `/usr/bin/time -f %M -o FILE` wrote
// to `file`.
long PeakKib(const fs::path& file);

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes);
// A file's bytes, as bytes or as text; empty when it cannot be read.
std::vector<uint8_t> ReadBytes(const fs::path& path);
std::string ReadText(const fs::path& path);

}  // namespace zelk::test

#endif  // ZELK_TESTS_TOOLS_TOOL_TEST_SUPPORT_H_
