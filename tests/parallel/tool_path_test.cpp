// zelk decode --threads N against --threads 1: the same output bytes,
// summary, and exit status, on intact, planted and damaged streams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "tests/parallel/streams.h"
#include "tests/support/test_support.h"
#include "tests/tools/tool_test_support.h"

namespace zelk::test {
namespace {

// Under the sanitizers, which run the program several times slower, the
// largest count alone.
constexpr int kAllThreadCounts[] = {2, 3, 8};
constexpr int kSanitizedThreadCounts[] = {8};
// The two arrays have different types, int[3] and int[1], so each is wrapped in a span to give the
// conditional one common type.
constexpr std::span<const int> kThreadCounts =
    kSanitized ? std::span<const int>(kSanitizedThreadCounts) : std::span<const int>(kAllThreadCounts);

struct Stream {
  std::string name;
  std::vector<uint8_t> bytes;
  // Decides the exit status expected of a whole-stream decode: 0 when set, 3 when left false, as
  // it is for each planted, cut or flipped stream.
  bool clean = false;
};

// A folder of this process alone: runs of the suite from other build folders
// may share the temporary folder and FreshDir's names.
fs::path ProcessDir() {
  const fs::path dir = fs::temp_directory_path() / ("zelk_parallel_tool_" + std::to_string(getpid()));
  // A process id can be used again, so an earlier run may have left a folder of this name.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Works on its own copy, so one clip can serve several damaged streams. The mask is not zero, so
// the byte is sure to change, and at() throws on an offset past the end.
std::vector<uint8_t> Flipped(std::vector<uint8_t> bytes, size_t at) {
  bytes.at(at) ^= 0x5A;
  return bytes;
}

std::vector<Stream> Streams() {
  const EncodedClip a3 = EncodeClip(StreamKind::kA3, 60), a1 = EncodeClip(StreamKind::kA1, 60);
  std::vector<Stream> s;
  s.push_back({"a3", a3.bytes, true});
  s.push_back({"a1", a1.bytes, true});
  s.push_back({"a3-planted", WithFalseRunStart(a3, 30)});
  s.push_back({"a1-planted-first-run", WithFalseRunStart(a1, 2)});
  // Ends nine bytes past offsets[40], so the stream breaks off just after that offset.
  s.push_back({"a3-cut", std::vector<uint8_t>(a3.bytes.begin(), a3.bytes.begin() + long(a3.offsets[40] + 9))});
  s.push_back({"a3-flip-intra", Flipped(a3.bytes, a3.offsets[25] + 30)});
  s.push_back({"a3-flip-delta", Flipped(a3.bytes, a3.offsets[33] + 14)});
  s.push_back({"a1-flip-header", Flipped(a1.bytes, a1.offsets[50] + 1)});
  s.push_back({"a3-flip-first", Flipped(a3.bytes, 20)});
  std::vector<uint8_t> junk_first = a1.bytes;
  // The five bytes go in front of the whole clip and shift its content, so a1.offsets no longer
  // fits this copy.
  junk_first.insert(junk_first.begin(), 5, 0x11);
  s.push_back({"a1-junk-first", junk_first});
  for (const char* name : {"v05-A1-480x720-010", "v07-A1-57x101-110", "v12-A0-144x176-111"}) {
    s.push_back({name, ReadFile(ConformanceStreamNamed(name).path.string()), true});
  }
  return s;
}

TEST(ThreadedToolDecode, SameOutputSummaryAndStatusAsOneThread) {
  ZELK_SKIP_WITHOUT_SHARED();
  const fs::path dir = ProcessDir();
  const char* const formats[] = {"-f y4m", "-f bgr24 --watermark", "-f packed --deblock"};
  for (const Stream& s : Streams()) {
    WriteBytes(dir / (s.name + ".zelk"), s.bytes);
    for (const char* format : formats) {
      for (const char* range : {"", " --start 20 --frames 12"}) {
        const std::string args = "decode " + s.name + ".zelk " + format + range + " -v -o ";
        const RunResult one = RunZelk(args + "one.out --threads 1", dir);
        // Read into memory once, as the reference for each thread count below; the next
        // combination writes one.out again.
        const std::vector<uint8_t> expected = ReadBytes(dir / "one.out");
        // With a range the status is not fixed: the header flipped at picture 50, for one, lies
        // beyond pictures 20 to 31. Such runs are only compared with the single-threaded one.
        if (!*range) {
          EXPECT_EQ(one.exit_code, s.clean ? 0 : 3) << s.name << " " << format << ": " << one.err;
        }
        for (int n : kThreadCounts) {
          const std::string what = s.name + " " + format + range + ", " + std::to_string(n) + " threads";
          const RunResult many = RunZelk(args + "many.out --threads " + std::to_string(n), dir);
          EXPECT_EQ(many.exit_code, one.exit_code) << what;
          // The two commands differ in the output name too, so this also needs messages that don't
          // contain that name.
          EXPECT_EQ(many.err, one.err) << what;
          EXPECT_TRUE(ReadBytes(dir / "many.out") == expected) << what;
        }
      }
    }
  }
  fs::remove_all(dir);
}

// Zero, a negative number and text that is no number must each give status 2, distinct from the 3
// expected above for damaged streams.
TEST(ThreadedToolDecode, RefusesThreadCountsBelowOne) {
  for (const char* n : {"0", "-2", "x"}) {
    EXPECT_EQ(RunZelk(std::string("decode in.zelk -o out.y4m --threads ") + n, fs::temp_directory_path()).exit_code, 2)
        << n;
  }
}

}  // namespace
}  // namespace zelk::test
