/*
 * Gives the tool tests their scratch folders, input clips and a way to run commands and look at
 * what they leave. A test usually takes a folder from FreshDir, fills it with WriteBytes and
 * TinyY4m, runs zelk there through RunZelk or RunShell, and compares exit code, captured text and
 * files. Separately, the conformance streams are described from their file names and the .md5
 * lists beside them. State between calls lives only in the file system.
 */
#include "tests/tools/tool_test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/test_support.h"

namespace zelk::test {

// A path that cannot be opened gives an empty string, not an error. Binary mode keeps the bytes as
// they are, which ReadBytes relies on.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// For the shell; s must not contain a single quote itself.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

ConformanceStream ReadStream(const fs::path& path) {
  ConformanceStream s;
  s.path = path;
  if (!fs::is_regular_file(path)) return s;  // ConformanceStreamFiles()'s stand-in
  // vNN-KIND-HxW-DRW
  const std::string stem = path.stem().string();
  // For a stem such as v01-A3-16x32-101, the last three characters switch deblock on, rgb off and
  // watermark on. The search from position 4 passes the first hyphen and finds the one before the
  // size. Height comes first: stoi stops at the x and reads 16, then reads 32 after it.
  const std::string drw = stem.substr(stem.size() - 3);
  s.deblock = drw[0] == '1';
  s.rgb = drw[1] == '1';
  s.watermark = drw[2] == '1';
  const size_t size_at = stem.find('-', 4) + 1;
  s.height = std::stoi(stem.substr(size_at));
  s.width = std::stoi(stem.substr(stem.find('x', size_at) + 1));
  std::ifstream in(fs::path(path).replace_extension(".md5"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string index, result, current, reference;
    ConformancePicture p;
    // The fields must be read in this order; index, result, current and reference are read only to
    // get past them.
    fields >> index >> p.offset >> p.bytes >> result >> current >> reference >> p.output_md5;
    s.pictures.push_back(p);
  }
  return s;
}

}  // namespace

RunResult RunShell(const std::string& command, const fs::path& dir) {
  const fs::path program_dir = fs::path(ZELK_PROGRAM).parent_path();
  const fs::path out = dir / ".stdout", err = dir / ".stderr";
  // The parentheses make the redirections cover the whole command, including pipelines and
  // background jobs, and confine an exit in it to the subshell. Input is empty unless the command
  // redirects its own.
  const std::string line = "cd " + Quoted(dir.string()) + " && PATH=" +
                           Quoted(program_dir.string()) + ":\"$PATH\" && (" + command + ") >" +
                           Quoted(out.string()) + " 2>" + Quoted(err.string()) + " </dev/null";
  const int status = std::system(line.c_str());
  RunResult r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadText(out);
  r.err = ReadText(err);
  // Removed before returning, so tests that list the folder do not find them.
  fs::remove(out);
  fs::remove(err);
  return r;
}

RunResult RunZelk(const std::string& args, const fs::path& dir) {
  return RunShell(Quoted(ZELK_PROGRAM) + " " + args, dir);
}

bool HaveProgram(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

fs::path FreshDir() {
  // Only valid inside a running test, since the folder is named after it. A second call in the
  // same test empties the first folder. Parameterized names contain slashes, which would otherwise
  // make nested folders.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const fs::path dir = fs::path(::testing::TempDir()) / "zelk_tool_tests" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<ConformanceStream> ConformanceStreams() {
  std::vector<ConformanceStream> streams;
  for (const fs::path& path : ConformanceStreamFiles()) streams.push_back(ReadStream(path));
  return streams;
}

ConformanceStream ConformanceStreamNamed(const std::string& prefix) {
  for (ConformanceStream& s : ConformanceStreams()) {
    if (s.path.filename().string().rfind(prefix, 0) == 0) return s;
  }
  // Marks the test as failed but does not stop it; the caller goes on with an empty stream.
  ADD_FAILURE() << "no conformance stream " << prefix;
  return {};
}

std::vector<uint8_t> TinyY4m(int pictures) {
  constexpr int kWidth = 32, kHeight = 16;
  const std::string header = "YUV4MPEG2 W32 H16 F25:1 Ip A1:1 C420jpeg\n";
  std::vector<uint8_t> y4m(header.begin(), header.end());
  for (int p = 0; p < pictures; ++p) {
    for (const char c : std::string("FRAME\n")) y4m.push_back(uint8_t(c));
    // 768 bytes per picture: 512 of luma and 256 of chroma. Values wrap at 256, and p * 29 shifts
    // each picture's pattern, so a picture out of place shows up in a comparison.
    for (int i = 0; i < kWidth * kHeight * 3 / 2; ++i) y4m.push_back(uint8_t(i * 7 + p * 29));
  }
  return y4m;
}

long PeakKib(const fs::path& file) {
  const std::vector<uint8_t> bytes = ReadBytes(file);
  std::string text(bytes.begin(), bytes.end());  // "[Command exited with non-zero status N\n]KIB\n"
  // Trailing newlines go first, so that the last newline left is the one before the number. With
  // none left, rfind gives npos, and npos + 1 is 0: the whole text is the number.
  text.erase(text.find_last_not_of('\n') + 1);
  return std::stol(text.substr(text.rfind('\n') + 1));
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  const std::string s = ReadText(path);
  return {s.begin(), s.end()};
}

}  // namespace zelk::test
