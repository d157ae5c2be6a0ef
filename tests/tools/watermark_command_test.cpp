// zelk watermark on marked decoder output and on a natural image, unmarked,
// marked and partly overwritten.
#include <gtest/gtest.h>

#include "output/watermark.h"
#include "tests/support/test_support.h"
#include "tests/tools/tool_test_support.h"
#include "tools/picture_writers.h"

namespace zelk::test {
namespace {

// The command gets the same stream in three forms: a marked PNG, an unmarked PNG and the stream
// file itself. The last needs no separate decode run, and all 20 of its pictures must be reported
// as marked.
TEST(Watermark, DecoderOutputScoresFullMarks) {
  ZELK_SKIP_WITHOUT_SHARED();
  if (!tool::kHavePng) GTEST_SKIP() << tool::kNoPngSupport;
  const ConformanceStream s = ConformanceStreamNamed("v12");
  const fs::path dir = FreshDir();
  // Numbering starts at 0, so two frames have to be written for m_1.png, the second picture, to
  // exist.
  ASSERT_EQ(RunZelk("decode '" + s.path.string() + "' --watermark --frames 2 -o m_%d.png", dir).exit_code, 0);
  // PNG output to a name without a number pattern is accepted only together with --frames 1.
  ASSERT_EQ(RunZelk("decode '" + s.path.string() + "' --frames 1 -o plain.png", dir).exit_code, 0);
  const RunResult marked = RunZelk("watermark m_1.png", dir);
  EXPECT_EQ(marked.exit_code, 0);
  EXPECT_NE(marked.out.find("25344 of 25344 pixels match (100.00 %): marked"), std::string::npos)
      << marked.out;
  const RunResult plain = RunZelk("watermark plain.png", dir);
  EXPECT_EQ(plain.exit_code, 5);
  EXPECT_NE(plain.out.find(": not marked"), std::string::npos) << plain.out;
  const RunResult stream = RunZelk("watermark '" + s.path.string() + "'", dir);
  EXPECT_EQ(stream.exit_code, 0);
  EXPECT_NE(stream.out.find("total: 20 of 20 pictures marked"), std::string::npos) << stream.out;
}

// Searches back from " %)" to the nearest opening bracket and parses what lies between, so
// "(100.00 %)" gives 100.0. The -1 for output without a percentage lies far from every expected
// value, so the comparison fails.
double MatchPercent(const std::string& out) {
  const size_t at = out.find(" %)");
  return at == std::string::npos ? -1 : std::stod(out.substr(out.rfind('(', at) + 1));
}

// The first picture of a real clip as bottom-up BGR, written by ffmpeg.
std::vector<uint8_t> NaturalImage(const fs::path& dir, int& width, int& height) {
  width = 320;
  height = 240;
  const fs::path clip = fs::path(ZELK_SHARED_DIR) / "media" / "tree-320x240.y4m";
  // The raw BGR layout is bottom-up while ffmpeg writes the top row first, hence the vflip.
  const RunResult r = RunShell("ffmpeg -v error -i '" + clip.string() +
                                   "' -frames:v 1 -vf vflip -f rawvideo -pix_fmt bgr24 natural.bgr",
                               dir);
  // ASSERT_EQ would not compile in a function that returns a value. After a failure the caller's
  // size check ends the test.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return ReadBytes(dir / "natural.bgr");
}

TEST(Watermark, NaturalImageVerdicts) {
  ZELK_SKIP_WITHOUT_SHARED();
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path dir = FreshDir();
  int w = 0, h = 0;
  std::vector<uint8_t> image = NaturalImage(dir, w, h);
  // The loop below indexes the buffer by pixel, so a short or empty read has to stop here; 320 x
  // 240 x 3 is 230400 bytes.
  ASSERT_EQ(image.size(), size_t(3 * w * h));
  const std::string size = " --size " + std::to_string(w) + "x" + std::to_string(h);

  const RunResult unmarked = RunZelk("watermark natural.bgr" + size, dir);
  EXPECT_EQ(unmarked.exit_code, 5);
  // Without a mark a pixel's bit agrees with the expected one only by chance, about half the time.
  EXPECT_NEAR(MatchPercent(unmarked.out), 50.0, 2.0) << unmarked.out;
  EXPECT_NE(unmarked.out.find(": not marked"), std::string::npos);

  // Marks the buffer in place; the edit further down starts from these marked bytes.
  EmbedWatermark(image.data(), size_t(w) * h, kWatermarkSeed);
  WriteBytes(dir / "marked.bgr", image);
  const RunResult marked = RunZelk("watermark marked.bgr" + size, dir);
  EXPECT_EQ(marked.exit_code, 0);
  EXPECT_DOUBLE_EQ(MatchPercent(marked.out), 100.0);

  // Every fifth pixel's marked bit flipped: a fifth of the mark gone.
  WatermarkSequence marks(kWatermarkSeed);
  for (size_t k = 0; k < size_t(w) * h; ++k) {
    // A mark is drawn for every pixel, also for those left alone, since skipping one would put the
    // sequence out of step with the picture.
    const WatermarkSequence::Mark m = marks.Next();
    // Flipping guarantees a mismatch, where overwriting the bit with a fixed value would sometimes
    // leave it right. Of 76800 pixels 15360 are flipped, which leaves exactly 80 %.
    if (k % 5 == 0) image[3 * k + m.channel] ^= uint8_t(1u << m.position);
  }
  WriteBytes(dir / "edited.bgr", image);
  const RunResult edited = RunZelk("watermark edited.bgr" + size, dir);
  // An inconclusive picture shares exit status 5 with an unmarked one, so only the printed verdict
  // tells them apart.
  EXPECT_EQ(edited.exit_code, 5);
  EXPECT_DOUBLE_EQ(MatchPercent(edited.out), 80.0);
  EXPECT_NE(edited.out.find(": inconclusive"), std::string::npos);
}

TEST(Watermark, RejectsInputItCannotRead) {
  const fs::path dir = FreshDir();
  // A 10x10 BGR picture takes 300 bytes, so 100 bytes cannot hold a whole one.
  WriteBytes(dir / "odd.bgr", std::vector<uint8_t>(100));
  const struct {
    std::string args;
    int exit_code;
  } cases[] = {
      {"odd.bgr", 1},                  // neither PNG nor stream
      {"odd.bgr --size 10x10", 1},     // not whole pictures
      {"odd.bgr --size 10", 2},        // bad size
      {"", 2},                         // no input
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = RunZelk("watermark " + c.args, dir);
    EXPECT_EQ(r.exit_code, c.exit_code);
    // Each failure must give exactly one line on standard error, whether it is a usage error or an
    // input error.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A hundred 10-byte repeat pictures of 2048 x 2048 each show a 12 MiB BGR
// picture: scored one at a time they stay far below the 1.2 GB that holding
// every picture takes (GNU time reports the peak in KiB).
TEST(Watermark, ScoresOnePictureAtATime) {
  if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "GNU time (/usr/bin/time) is not installed";
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory and quarantine are not the tool's";
  const fs::path dir = FreshDir();
  const std::vector<uint8_t> header = {0xA1, 0xA1, 0xA1, 0xA2, 0x08, 0x00, 0x08, 0x00, 50, 0};
  std::vector<uint8_t> stream;
  for (int i = 0; i < 100; ++i) stream.insert(stream.end(), header.begin(), header.end());
  WriteBytes(dir / "repeats.zelk", stream);
  const RunResult r = RunShell("/usr/bin/time -f %M -o peak.txt zelk watermark repeats.zelk", dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("total: 100 of 100 pictures marked"), std::string::npos) << r.out;
  // 128 MiB is room for about ten 12 MiB pictures, the program's own memory included.
  EXPECT_LT(PeakKib(dir / "peak.txt"), 128 * 1024);
}

}  // namespace
}  // namespace zelk::test
