// Timing and geometry kept through the sidecar: what a Y4M header says
// comes back from zelk decode, zelk info reports it, and per-picture times
// go out as timecodes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "tests/tools/tool_test_support.h"
#include "tools/sidecar.h"

namespace zelk::test {
namespace {

// TinyY4m with other header tags: everything after "H16 ".
std::vector<uint8_t> ClipWithTags(int pictures, const std::string& tags) {
  // Cuts between the end of "H16 " and the first newline, which ends the header, and puts the tags
  // there; the pictures stay as they are. With "F30:1" the header becomes "YUV4MPEG2 W32 H16
  // F30:1". The size has to stay 32x16, since the picture data is not rebuilt.
  std::vector<uint8_t> y4m = TinyY4m(pictures);
  const std::string text(y4m.begin(), y4m.end());
  const size_t from = text.find("H16 ") + 4, to = text.find('\n');
  std::vector<uint8_t> out(y4m.begin(), y4m.begin() + long(from));
  out.insert(out.end(), tags.begin(), tags.end());
  out.insert(out.end(), y4m.begin() + long(to), y4m.end());
  return out;
}

// Text without a newline comes back whole, because find() then gives npos.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
std::string FirstLine(const fs::path& path) { return FirstLine(ReadText(path)); }

// A skip in SetUp keeps the test body from running, so the tests below can count on sidecar
// support and on an empty folder of their own.
class Timing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tool::kReadsSidecars) GTEST_SKIP() << "this zelk was built without sidecar support (nlohmann-json)";
    dir_ = FreshDir();
  }
  fs::path dir_;
};

TEST_F(Timing, Y4mTagsComeBackThroughTheSidecar) {
  // Rate, interlacing and aspect all differ from the F25:1 Ip A1:1 that a decode without a usable
  // sidecar writes, so equal tags show that the values came through the sidecar.
  const std::string tags = "F30000:1001 It A10:11 C420jpeg";
  WriteBytes(dir_ / "in.y4m", ClipWithTags(12, tags));
  ASSERT_EQ(RunZelk("encode in.y4m -o clip.zelk -Q", dir_).exit_code, 0);
  ASSERT_TRUE(fs::exists(dir_ / "clip.zelk.json"));
  ASSERT_EQ(RunZelk("decode clip.zelk -o out.y4m", dir_).exit_code, 0);
  EXPECT_EQ(FirstLine(dir_ / "out.y4m"), "YUV4MPEG2 W32 H16 " + tags);
  // --rate wins over the sidecar; the other tags stay.
  ASSERT_EQ(RunZelk("decode clip.zelk --rate pal -o pal.y4m", dir_).exit_code, 0);
  EXPECT_EQ(FirstLine(dir_ / "pal.y4m"), "YUV4MPEG2 W32 H16 F25:1 It A10:11 C420jpeg");

  // This part comes last because the skip leaves the test: the checks above have run by then and
  // need no ffprobe.
  if (!HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  const std::string probe = "ffprobe -v error -show_entries format=duration:stream=r_frame_rate -of csv=p=0 ";
  const RunResult in = RunShell(probe + "in.y4m", dir_), out = RunShell(probe + "out.y4m", dir_);
  ASSERT_EQ(in.exit_code, 0) << in.err;
  EXPECT_NE(in.out.find("30000/1001"), std::string::npos) << in.out;
  // The probe prints the duration as well as the rate, so both must agree between the original and
  // the decoded clip.
  EXPECT_EQ(out.out, in.out);
}

TEST_F(Timing, InfoStartsWithTheStreamObject) {
  WriteBytes(dir_ / "in.y4m", ClipWithTags(10, "F24000:1001 Ib A1:1"));
  ASSERT_EQ(RunZelk("encode in.y4m -o clip.zelk -i 4 --fixed-period -Q", dir_).exit_code, 0);
  const RunResult r = RunZelk("info --json clip.zelk", dir_);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string first = FirstLine(r.out);
  // rfind with position 0 matches only at the start of the line, so this fixes the order of the
  // keys and leaves the rest of the object open. An intra picture every 4 gives pictures 0, 4 and
  // 8, hence 3; the duration is 10 * 1001 / 24000 = 0.417083 s.
  EXPECT_EQ(first.rfind("{\"stream\":{\"path\":\"clip.zelk\",\"kind\":\"A3\",\"width\":32,\"height\":16,"
                        "\"frame_rate\":\"24000/1001\",\"sample_aspect\":\"1:1\",\"field_order\":\"bottom-first\","
                        "\"duration\":0.417083,\"pictures\":10,\"intra\":3,",
                        0),
            0u)
      << first;
  // A given rate replaces the sidecar's: 10 pictures at 10 per second last 1 s. The comma in the
  // pattern rules out 10 or 1.5.
  EXPECT_NE(RunZelk("info --json --rate 10 clip.zelk", dir_).out.find("\"duration\":1,"), std::string::npos);
}

TEST_F(Timing, TimecodesGoOutAsTheyCameIn) {
  WriteBytes(dir_ / "in.y4m", ClipWithTags(4, "F25:1"));
  // The stream is a temporary, so the file is flushed and closed before zelk reads it. The times
  // are uneven on purpose: F25:1 alone would give 0, 40, 80, 120, and the last one needs its
  // fraction kept at two hours.
  std::ofstream(dir_ / "in.txt") << "# timecode format v2\n0\n40\n120\n7200000.25\n";
  ASSERT_EQ(RunZelk("encode in.y4m --timestamps in.txt -o clip.zelk -Q", dir_).exit_code, 0);
  ASSERT_EQ(RunZelk("decode clip.zelk --timestamps out.txt -o /dev/null", dir_).exit_code, 0);
  EXPECT_TRUE(ReadBytes(dir_ / "out.txt") == ReadBytes(dir_ / "in.txt"));
  // From picture 2 on; without per-picture times the rate gives them.
  ASSERT_EQ(RunZelk("decode clip.zelk --start 2 --timestamps part.txt -o /dev/null", dir_).exit_code, 0);
  // Times stay those of the whole clip; they are not shifted to begin at 0 with the first picture
  // written.
  EXPECT_EQ(ReadText(dir_ / "part.txt"), "# timecode format v2\n120\n7200000.25\n");
  // The sidecar still holds the per-picture times, yet --rate replaces them: 1000 / 50 = 20 ms per
  // picture.
  ASSERT_EQ(RunZelk("decode clip.zelk --rate 50 --timestamps rate.txt -o /dev/null", dir_).exit_code, 0);
  EXPECT_EQ(ReadText(dir_ / "rate.txt"), "# timecode format v2\n0\n20\n40\n60\n");
  // Fewer times than pictures: refused, and nothing left behind.
  std::ofstream(dir_ / "short.txt") << "# timecode format v2\n0\n40\n";
  EXPECT_EQ(RunZelk("encode in.y4m --timestamps short.txt -o short.zelk -Q", dir_).exit_code, 1);
  EXPECT_FALSE(fs::exists(dir_ / "short.zelk"));
  EXPECT_FALSE(fs::exists(dir_ / "short.zelk.json"));
}

TEST_F(Timing, SidecarOnlyBesideAStreamFile) {
  WriteBytes(dir_ / "in.y4m", ClipWithTags(2, "F30:1"));
  ASSERT_EQ(RunZelk("encode in.y4m --no-sidecar -o plain.zelk -Q", dir_).exit_code, 0);
  EXPECT_FALSE(fs::exists(dir_ / "plain.zelk.json"));
  ASSERT_EQ(RunZelk("encode in.y4m -o - -Q > piped.zelk", dir_).exit_code, 0);
  // A sidecar is named by adding .json to the output's name, so this is the file that would appear
  // if "-" were taken for a file name.
  EXPECT_FALSE(fs::exists(dir_ / "-.json"));
  // Making a device node needs privileges; where it fails, this last check is left out and the
  // test still counts.
  if (mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    ASSERT_EQ(RunZelk("encode in.y4m -o null -Q", dir_).exit_code, 0);
    EXPECT_FALSE(fs::exists(dir_ / "null.json"));
  }
}

TEST_F(Timing, BrokenSidecarIsNotedAndIgnored) {
  WriteBytes(dir_ / "in.y4m", ClipWithTags(2, "F30:1"));
  ASSERT_EQ(RunZelk("encode in.y4m -o clip.zelk -Q", dir_).exit_code, 0);
  // Three ways to be unusable: no JSON at all, the right format and version with a frame rate that
  // does not parse, and JSON of another format.
  for (const char* text : {"{not json", "{\"format\":\"zelk-sidecar\",\"version\":1,\"frame_rate\":\"fast\"}",
                           "{\"format\":\"other\"}"}) {
    SCOPED_TRACE(text);
    std::ofstream(dir_ / "clip.zelk.json") << text;
    const RunResult r = RunZelk("decode clip.zelk -o out.y4m", dir_);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.rfind("zelk decode: clip.zelk.json: ignored: ", 0), 0u) << r.err;
    // The clip was encoded at F30:1, so F25:1 here shows that the default tags are used once the
    // sidecar is ignored.
    EXPECT_EQ(FirstLine(dir_ / "out.y4m"), "YUV4MPEG2 W32 H16 F25:1 Ip A1:1 C420jpeg");
  }
}

}  // namespace
}  // namespace zelk::test
