// zelk decode --start jumps to the last intra picture at or before the
// start and writes what decoding from the beginning writes;
// --start-time/--duration pick pictures by time.
#include <gtest/gtest.h>

#include "tests/tools/tool_test_support.h"
#include "tools/sidecar.h"

namespace zelk::test {
namespace {

constexpr size_t kFrameBytes = 4 * 16 * 16;  // packed 4:2:2 of 32x16

std::vector<uint8_t> Slice(const std::vector<uint8_t>& all, size_t from, size_t count) {
  const size_t begin = std::min(all.size(), from * kFrameBytes), end = std::min(all.size(), (from + count) * kFrameBytes);
  return {all.begin() + long(begin), all.begin() + long(end)};
}

TEST(Seeking, StartWritesWhatDecodingFromTheBeginningWrites) {
  const fs::path dir = FreshDir();
  WriteBytes(dir / "in.y4m", TinyY4m(60));
  for (const char* kind : {"a1", "a3", "a0"}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(RunZelk(std::string("encode in.y4m -k ") + kind + " -i 8 -o s.zelk -Q", dir).exit_code, 0);
    ASSERT_EQ(RunZelk("decode s.zelk -f packed -o all.raw", dir).exit_code, 0);
    const std::vector<uint8_t> all = ReadBytes(dir / "all.raw");
    ASSERT_EQ(all.size(), 60 * kFrameBytes);
    // With the sidecar's index of intra pictures, and without it (a framing
    // pass finds them).
    for (const bool index : {tool::kReadsSidecars, false}) {
      SCOPED_TRACE(index ? "sidecar index" : "framing pass");
      if (!index) fs::remove(dir / "s.zelk.json");
      for (const int start : {1, 7, 8, 9, 33, 59, 60}) {
        SCOPED_TRACE(start);
        const RunResult r = RunZelk("decode s.zelk -f packed --start " + std::to_string(start) +
                                        " --frames 5 --threads 2 -o part.raw",
                                    dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(ReadBytes(dir / "part.raw") == Slice(all, size_t(start), 5));
      }
    }
  }
}

// An index that no longer fits the stream (here: the stream of another
// clip under the same name) is not used.
TEST(Seeking, StaleIndexIsNotUsed) {
  if (!tool::kReadsSidecars) GTEST_SKIP() << "this zelk was built without sidecar support";
  const fs::path dir = FreshDir();
  WriteBytes(dir / "in.y4m", TinyY4m(30));
  ASSERT_EQ(RunZelk("encode in.y4m -i 4 --fixed-period -o s.zelk -Q", dir).exit_code, 0);
  const std::vector<uint8_t> sidecar = ReadBytes(dir / "s.zelk.json");
  ASSERT_EQ(RunZelk("encode in.y4m -i 7 --fixed-period -k a1 -o s.zelk -Q", dir).exit_code, 0);
  WriteBytes(dir / "s.zelk.json", sidecar);
  ASSERT_EQ(RunZelk("decode s.zelk -f packed -o all.raw", dir).exit_code, 0);
  ASSERT_EQ(RunZelk("decode s.zelk -f packed --start 13 --frames 4 -o part.raw", dir).exit_code, 0);
  EXPECT_TRUE(ReadBytes(dir / "part.raw") == Slice(ReadBytes(dir / "all.raw"), 13, 4));
}

// Damage after the start is reported at its place in the file, whichever
// way decoding found its intra picture.
TEST(Seeking, LossesAfterTheStartKeepTheirFileOffsets) {
  const fs::path dir = FreshDir();
  WriteBytes(dir / "in.y4m", TinyY4m(30));
  ASSERT_EQ(RunZelk("encode in.y4m -i 8 --fixed-period -o s.zelk -Q", dir).exit_code, 0);
  const std::string listing = RunZelk("info --json s.zelk", dir).out;
  const std::string key = "{\"index\":10,\"offset\":";
  const size_t at = listing.find(key);
  ASSERT_NE(at, std::string::npos) << listing;
  const size_t offset = std::stoul(listing.substr(at + key.size()));
  const size_t bytes = std::stoul(listing.substr(listing.find("\"bytes\":", at) + 8));
  std::vector<uint8_t> stream = ReadBytes(dir / "s.zelk");
  std::fill(stream.begin() + long(offset + 12), stream.begin() + long(offset + bytes), 0xFF);
  WriteBytes(dir / "s.zelk", stream);  // the same size: the sidecar's index still serves
  for (const bool index : {tool::kReadsSidecars, false}) {
    SCOPED_TRACE(index ? "sidecar index" : "framing pass");
    if (!index) fs::remove(dir / "s.zelk.json");
    const RunResult r = RunZelk("decode s.zelk --start 9 -f packed -o part.raw", dir);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("concealed picture 10 at byte " + std::to_string(offset) + " "), std::string::npos) << r.err;
  }
}

TEST(Seeking, StartTimeAndDurationNeedARate) {
  const fs::path dir = FreshDir();
  WriteBytes(dir / "in.y4m", TinyY4m(20));
  ASSERT_EQ(RunZelk("encode in.y4m -i 6 --no-sidecar -o s.zelk -Q", dir).exit_code, 0);
  ASSERT_EQ(RunZelk("decode s.zelk -f packed -o all.raw", dir).exit_code, 0);
  const std::vector<uint8_t> all = ReadBytes(dir / "all.raw");
  const RunResult no_rate = RunZelk("decode s.zelk --start-time 0.2 -o part.raw -f packed", dir);
  EXPECT_EQ(no_rate.exit_code, 2);
  EXPECT_NE(no_rate.err.find("need a frame rate"), std::string::npos) << no_rate.err;
  // At 25 pictures per second: from 0.2 s (picture 5) for 0.12 s (3 pictures).
  ASSERT_EQ(RunZelk("decode s.zelk --rate 25 --start-time 0.2 --duration 0.12 -f packed -o part.raw", dir).exit_code, 0);
  EXPECT_TRUE(ReadBytes(dir / "part.raw") == Slice(all, 5, 3));
  // A start between two pictures begins at the next one.
  ASSERT_EQ(RunZelk("decode s.zelk --rate 25 --start-time 0.21 --duration 0.05 -f packed -o part.raw", dir).exit_code, 0);
  EXPECT_TRUE(ReadBytes(dir / "part.raw") == Slice(all, 6, 1));
  EXPECT_EQ(RunZelk("decode s.zelk --rate 25 --start 3 --start-time 1 -o part.raw", dir).exit_code, 2);
  if (!tool::kReadsSidecars) return;
  // The sidecar's rate serves too.
  ASSERT_EQ(RunZelk("encode in.y4m -i 6 -o t.zelk -Q", dir).exit_code, 0);  // F25:1
  ASSERT_EQ(RunZelk("decode t.zelk --start-time 0.4 --duration 1 -f packed -o part.raw", dir).exit_code, 0);
  EXPECT_TRUE(ReadBytes(dir / "part.raw") == Slice(all, 10, 10));
}

}  // namespace
}  // namespace zelk::test
